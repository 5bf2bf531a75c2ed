"""The built program on a pseudo-terminal that plays a terminal able to report
keys exactly (kitty's keyboard protocol, xterm's modifyOtherKeys), one that
answers only the device attributes, and one that answers nothing: what the
program writes to the terminal, and when."""

import os
import re
import shutil
import signal
import sys
import tempfile
import time

from checks import LOADED, check, run_tests
from courses import golden
from processes import waits_in_read
from pty_job import (DEVICE_ATTRIBUTES, DEVICE_ATTRIBUTES_QUESTION, KITTY_ANSWER, KITTY_OFF,
                     KITTY_ON, terminal_job)
from story_texts import (CLEAR_END, CREATURE_GONE, DISPOSAL_MENU_END, FIRST_MENU_END,
                         FOOD_MENU_START, OPENING_END, THE_END)

BINARY = sys.argv[1]

# The two questions some terminals do not know, between a save and a restore
# of the cursor, then the one every terminal answers.
QUERIES = b"\x1b" b"7\x1b[?u\x1b[?4m\x1b" b"8\x1b[c"
XTERM_ANSWER = b"\x1b[>4;1m"
# xterm lists its features: longer than any key.
XTERM_DEVICE_ATTRIBUTES = b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"
XTERM_ON, XTERM_OFF = b"\x1b[>4;2m", b"\x1b[>4;1m"
# After turning the reports on or off a pause asks for the device attributes
# again: their answer says that the terminal has switched them.
SYNC = DEVICE_ATTRIBUTES_QUESTION


def sequences(raw):
    """The control sequences the program wrote, in order (its texts hold
    none)."""
    return re.findall(rb"\x1b\[[?<>]?[0-9;]*[A-Za-z]", raw)


def at_first_pause(job):
    job.expect(OPENING_END, seconds=LOADED)
    asked = job.wait_for_raw(QUERIES)
    check(job.in_single_key_mode(), "asked before the pause took single-key mode")
    return asked


def quiet(job):
    return job.quiet_for()


def test_kitty_keys_are_exact_and_only_during_pauses():
    with terminal_job(BINARY) as job:
        asked = at_first_pause(job)
        check(sequences(job.raw) == [b"\x1b[?u", b"\x1b[?4m", b"\x1b[c"],
              f"questions: {sequences(job.raw)!r}")
        job.send(KITTY_ANSWER + DEVICE_ATTRIBUTES)
        job.wait_for_raw(KITTY_ON, asked)
        # Ctrl+1 and Ctrl+; are ignored by the table, Shift alone and a
        # release are no key presses: the pause goes on.
        job.send(b"\x1b[49;5u\x1b[59;5u\x1b[57441;2u\x1b[97;1:3u")
        check(quiet(job) and job.in_single_key_mode(), "an ignored key ended the pause")
        # Ctrl+Tab: a special key, which ends this pause and the next. Then
        # 1 and Enter, typed before the terminal has the reports off, and the
        # terminal's answer to the pause's last question: they answer the
        # menu, unechoed, as keys typed ahead of it always have.
        job.send(b"\x1b[9;5u" + b"\x1b[49u\x1b[13u" + DEVICE_ATTRIBUTES)
        job.expect(FIRST_MENU_END, seconds=LOADED)
        shown = job.expect(DISPOSAL_MENU_END, seconds=LOADED)
        check(b"1\r\n" not in shown, f"the typed-ahead answer was echoed: {shown!r}")
        check(sequences(job.raw)[3:] == [KITTY_ON, SYNC, KITTY_OFF, SYNC],
              f"after the first pause: {sequences(job.raw)[3:]!r}")
        job.wait_until(lambda: not job.in_single_key_mode(), what="line mode for the answer")
        job.send(b"1\n")
        job.expect(CREATURE_GONE, seconds=LOADED)
        # The held-back half ends the next pause without touching the
        # terminal; the last pause turns the reports on again, unasked. This
        # time the terminal does not answer, and a key typed meanwhile is
        # kept: it ends the pause once the wait for the answer is over.
        job.expect(THE_END, seconds=LOADED)
        job.wait_for_raw(KITTY_ON + SYNC, len(job.raw) - len(KITTY_ON + SYNC))
        job.send(b"\x1b[97u")
        check(job.finish(seconds=LOADED) == 0, "exit status")
        check(sequences(job.raw)[3:] == [KITTY_ON, SYNC, KITTY_OFF, SYNC] * 2,
              f"over the run: {sequences(job.raw)[3:]!r}")
        check(job.mode() == job.mode_before, "terminal mode changed after exit")


def test_xterm_keys_are_exact_and_its_level_put_back():
    with terminal_job(BINARY, term="xterm-256color") as job:
        asked = at_first_pause(job)
        job.send(XTERM_ANSWER + XTERM_DEVICE_ATTRIBUTES)
        job.wait_for_raw(XTERM_ON, asked)
        job.send(b"\x1b[27;5;49~")  # Ctrl+1: ignored
        check(quiet(job) and job.in_single_key_mode(), "Ctrl+1 ended the pause")
        job.send(b"\x1b[27;5;13~")  # Ctrl+Enter: 10, a character
        job.expect(FIRST_MENU_END, seconds=LOADED)
        check(sequences(job.raw)[3:] == [XTERM_ON, SYNC, XTERM_OFF, SYNC],
              f"{sequences(job.raw)[3:]!r}")
        job.send(b"3\n")
        check(job.finish(seconds=LOADED) == 0, "exit status")


def test_a_terminal_that_answers_neither_question_is_left_as_it_is():
    for answer in (DEVICE_ATTRIBUTES, b""):
        with terminal_job(BINARY) as job:
            at_first_pause(job)
            # Typed while the questions are out: kept, and it ends the pause.
            job.send(b"k" + answer)
            job.expect(FIRST_MENU_END, seconds=LOADED)
            job.send(b"1\n1\n")
            job.expect(CREATURE_GONE, seconds=LOADED)
            # An answer that comes late is no key either.
            job.send(DEVICE_ATTRIBUTES)
            check(quiet(job) and job.shell.poll() is None, "a late answer ended the pause")
            job.send(b"k")
            job.expect(THE_END, seconds=LOADED)
            job.send(b"k")
            check(job.finish(seconds=LOADED) == 0, "exit status")
            check(sequences(job.raw) == [b"\x1b[?u", b"\x1b[?4m", b"\x1b[c"],
                  f"answer {answer!r}: {sequences(job.raw)!r}")


def test_keys_typed_while_the_questions_are_out_come_in_order():
    with terminal_job(BINARY) as job:
        at_first_pause(job)
        # Up (a special key) before the answers, then "3" and Enter: Up ends
        # the first pause and holds its second half back; 3 answers the menu,
        # which ends the story at once.
        job.send(b"\x1b[A" + KITTY_ANSWER + b"3" + DEVICE_ATTRIBUTES + b"\r")
        job.expect(FIRST_MENU_END, seconds=LOADED)
        # Nothing more is typed: only the 3 can have ended the story.
        check(job.finish(seconds=LOADED) == 0, "the keys typed ahead did not answer the menu")
        # The pause ended at its key, without waiting for the answers behind
        # it: no pause was left to switch the reports on.
        check(KITTY_ON not in job.raw, f"the reports were switched: {sequences(job.raw)!r}")


def test_the_linux_console_is_not_asked_what_it_takes_for_a_colour():
    with terminal_job(BINARY, term="linux") as job:
        job.expect(OPENING_END, seconds=LOADED)
        job.wait_for_raw(b"\x1b" b"7\x1b[?u\x1b" b"8\x1b[c")
        check(b"\x1b[?4m" not in job.raw, "asked the Linux console about modifyOtherKeys")
        job.send(b"\x1b[?6c" + b"k")
        job.expect(FIRST_MENU_END, seconds=LOADED)
        job.send(b"3\n")
        check(job.finish(seconds=LOADED) == 0, "exit status")


def test_a_terminal_without_control_sequences_is_asked_nothing():
    # TERM=dumb, and no TERM at all (env -i, some editors' shell buffers).
    for term in ("dumb", None):
        with terminal_job(BINARY, term=term) as job:
            job.expect(OPENING_END, seconds=LOADED)
            job.wait_until(lambda: waits_in_read(job.pid), seconds=LOADED,
                           what="the pause's read")
            job.send(b"k")
            job.expect(FIRST_MENU_END, seconds=LOADED)
            job.send(b"3\n")
            check(job.finish(seconds=LOADED) == 0, "exit status")
            check(b"\x1b" not in job.raw,
                  f"TERM {term}: wrote control sequences: {sequences(job.raw)!r}")


def test_questions_and_switches_go_to_the_terminal_not_to_redirected_output():
    directory = tempfile.mkdtemp()
    out = os.path.join(directory, "out")
    open(out, "wb").close()
    try:
        with terminal_job(BINARY, redirections=("1>" + out,)) as job:
            asked = job.wait_for_raw(QUERIES)
            job.send(KITTY_ANSWER + DEVICE_ATTRIBUTES)
            job.wait_for_raw(KITTY_ON + SYNC, asked)
            job.send(DEVICE_ATTRIBUTES + b"\x1b[120u")
            job.wait_for_raw(KITTY_OFF + SYNC, asked)
            # The answer and the menu's answer typed right after it, in one
            # go: the pause takes its answer and no more.
            job.send(DEVICE_ATTRIBUTES + b"3\n")
            check(job.finish(seconds=LOADED) == 0, "exit status")
        with open(out, "rb") as f:
            check(f.read() == golden("silent"), "the output file is not the course's text")
    finally:
        shutil.rmtree(directory)


def kitty_pause(job):
    """At the first pause, the questions answered as kitty would, and the
    reports on: where what the program wrote since ends."""
    asked = at_first_pause(job)
    job.send(KITTY_ANSWER + DEVICE_ATTRIBUTES)
    on = job.wait_for_raw(KITTY_ON + SYNC, asked)
    job.send(DEVICE_ATTRIBUTES)
    job.wait_until(lambda: waits_in_read(job.pid), seconds=LOADED, what="the pause's read")
    return on


def test_an_ending_signal_at_a_pause_turns_the_reports_off():
    for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        with terminal_job(BINARY) as job:
            on = kitty_pause(job)
            os.kill(job.pid, signal_number)
            status = job.finish(seconds=LOADED)
            name = signal.Signals(signal_number).name
            check(status == 128 + signal_number, f"did not die of {name} (status {status})")
            check(job.raw[on:].strip(b"\r\n") == KITTY_OFF,
                  f"after {name}: {job.raw[on:]!r}")
            check(job.mode() == job.mode_before, f"terminal mode not restored after {name}")


def test_a_stop_at_a_pause_turns_the_reports_off_until_continued():
    with terminal_job(BINARY) as job:
        on = kitty_pause(job)
        os.kill(job.pid, signal.SIGTSTP)
        job.wait_until(lambda: job.process_state() == "T", seconds=LOADED, what="the stop")
        off = job.wait_for_raw(KITTY_OFF, on)
        check(job.mode() == job.mode_before, "terminal mode not restored while stopped")
        os.kill(job.pid, signal.SIGCONT)
        again = job.wait_for_raw(KITTY_ON + SYNC, off)
        job.send(DEVICE_ATTRIBUTES)
        job.wait_until(lambda: waits_in_read(job.pid), seconds=LOADED, what="the pause's read")
        job.wait_until(job.in_single_key_mode, seconds=LOADED, what="the pause mode")
        check(quiet(job), "the pause ended on its own")
        job.send(b"\x1b[122u")
        job.expect(FIRST_MENU_END, seconds=LOADED)
        check(job.raw[again:].startswith(KITTY_OFF + SYNC),
              f"after the key: {job.raw[again:][:20]!r}")
        job.send(b"3\n")
        check(job.finish(seconds=LOADED) == 0, "exit status")
        # On, off for the stop, on again after it, each switch on followed by
        # the question that tells when it has taken effect.
        check(sequences(job.raw)[3:] == [KITTY_ON, SYNC, KITTY_OFF, KITTY_ON, SYNC, KITTY_OFF,
                                         SYNC], f"over the run: {sequences(job.raw)[3:]!r}")


# x ends the opening pause, 2 answers the first menu: the food menu follows.
X_2_ENTER = b"x2\r"


def food_menu_follows_unechoed(job):
    """The first pause over, the menu answered by what was typed ahead, with
    nothing more typed; the answer is not echoed a second time."""
    job.expect(FIRST_MENU_END, seconds=LOADED)
    shown = job.expect(FOOD_MENU_START, seconds=LOADED)
    check(b"2" not in shown, f"the typed-ahead answer was shown: {shown!r}")
    job.send(b"1\n")
    job.expect(CLEAR_END, seconds=LOADED)
    job.send(b"k")
    check(job.finish(seconds=LOADED) == 0, "exit status")


def test_a_line_typed_before_the_start_answers_the_menu():
    # Typed at a busy shell, before the program asks anything: the terminal
    # holds the line, and answers the questions at once behind it.
    with terminal_job(BINARY, typed_ahead=X_2_ENTER) as job:
        job.wait_for_raw(QUERIES)
        job.send(DEVICE_ATTRIBUTES)
        food_menu_follows_unechoed(job)
    # Typed while the answer is on its way.
    with terminal_job(BINARY) as job:
        at_first_pause(job)
        job.send(X_2_ENTER + DEVICE_ATTRIBUTES)
        food_menu_follows_unechoed(job)


def test_a_burst_at_a_pause_answers_the_menu_while_reports_go_off():
    # Kitty reports x, 2 and Enter before it answers the switch-off; xterm
    # sends the plain keys as they are.
    for answer, on, off, burst in (
            (KITTY_ANSWER, KITTY_ON, KITTY_OFF, b"\x1b[120u\x1b[50u\x1b[13u"),
            (XTERM_ANSWER, XTERM_ON, XTERM_OFF, X_2_ENTER)):
        with terminal_job(BINARY) as job:
            asked = at_first_pause(job)
            job.send(answer + DEVICE_ATTRIBUTES)
            switched_on = job.wait_for_raw(on + SYNC, asked)
            job.send(DEVICE_ATTRIBUTES)
            job.wait_until(lambda: waits_in_read(job.pid), seconds=LOADED,
                           what="the pause's read")
            job.send(burst)
            job.wait_for_raw(off + SYNC, switched_on)
            job.send(DEVICE_ATTRIBUTES)
            food_menu_follows_unechoed(job)


def test_a_key_typed_ahead_that_types_nothing_leaves_the_menu_waiting():
    # x, then Shift alone, both reported before kitty answers the switch-off:
    # the Shift types nothing, and the menu waits for its answer as it would
    # without it.
    with terminal_job(BINARY) as job:
        switched_on = kitty_pause(job)
        job.send(b"\x1b[120u\x1b[57441;2u")
        job.wait_for_raw(KITTY_OFF + SYNC, switched_on)
        job.send(DEVICE_ATTRIBUTES)
        job.expect(FIRST_MENU_END, seconds=LOADED)
        job.wait_until(lambda: not job.in_single_key_mode(), what="line mode for the answer")
        job.send(b"2\n")
        job.expect(FOOD_MENU_START, seconds=LOADED)
        job.send(b"1\n")
        job.expect(CLEAR_END, seconds=LOADED)
        job.send(b"k")
        check(job.finish(seconds=LOADED) == 0, "exit status")


def test_keys_typed_ahead_take_back_with_the_terminals_own_erase_character():
    # After `stty erase ^H`, Backspace sends ^H. x, 1, 2, Backspace and Enter
    # typed while the first pause asks its questions: x ends the pause and
    # the line left is 1, which answers the first menu.
    with terminal_job(BINARY, erase=b"\x08") as job:
        at_first_pause(job)
        job.send(b"x12\x08\r" + DEVICE_ATTRIBUTES)
        job.expect(DISPOSAL_MENU_END, seconds=LOADED)
        job.wait_until(lambda: not job.in_single_key_mode(), what="line mode for the answer")
        job.send(b"1\n")
        job.expect(CREATURE_GONE, seconds=LOADED)


def test_keys_typed_ahead_stay_for_the_next_pause_when_answers_come_from_a_file():
    directory = tempfile.mkdtemp()
    answers = os.path.join(directory, "answers")
    with open(answers, "wb") as f:
        f.write(b"2\n1\n")
    try:
        with terminal_job(BINARY, redirections=("0<" + answers,)) as job:
            at_first_pause(job)
            # x ends the opening pause, y the pause after the happy ending.
            job.send(b"xy" + DEVICE_ATTRIBUTES)
            job.expect(CLEAR_END, seconds=LOADED)
            check(job.finish(seconds=LOADED) == 0, "y did not end the last pause")
    finally:
        shutil.rmtree(directory)


def test_a_terminal_that_answers_late_still_reports_keys_exactly():
    # Half a second: a far host over ssh, a loaded machine.
    with terminal_job(BINARY) as job:
        asked = at_first_pause(job)
        time.sleep(0.5)
        job.send(KITTY_ANSWER + DEVICE_ATTRIBUTES)
        job.wait_for_raw(KITTY_ON + SYNC, asked)
        job.send(DEVICE_ATTRIBUTES)
        job.send(b"\x1b[49;5u")  # Ctrl+1, ignored only when reported exactly
        check(quiet(job), "Ctrl+1 ended the pause")
        job.send(b"\x1b[120u")
        job.expect(FIRST_MENU_END, seconds=LOADED)
        job.send(b"3\n")
        check(job.finish(seconds=LOADED) == 0, "exit status")


if __name__ == "__main__":
    run_tests([
        test_kitty_keys_are_exact_and_only_during_pauses,
        test_xterm_keys_are_exact_and_its_level_put_back,
        test_a_terminal_that_answers_neither_question_is_left_as_it_is,
        test_keys_typed_while_the_questions_are_out_come_in_order,
        test_the_linux_console_is_not_asked_what_it_takes_for_a_colour,
        test_a_terminal_without_control_sequences_is_asked_nothing,
        test_questions_and_switches_go_to_the_terminal_not_to_redirected_output,
        test_an_ending_signal_at_a_pause_turns_the_reports_off,
        test_a_stop_at_a_pause_turns_the_reports_off_until_continued,
        test_a_line_typed_before_the_start_answers_the_menu,
        test_a_burst_at_a_pause_answers_the_menu_while_reports_go_off,
        test_keys_typed_ahead_stay_for_the_next_pause_when_answers_come_from_a_file,
        test_a_key_typed_ahead_that_types_nothing_leaves_the_menu_waiting,
        test_keys_typed_ahead_take_back_with_the_terminals_own_erase_character,
        test_a_terminal_that_answers_late_still_reports_keys_exactly,
    ])
