"""The built program on a pseudo-terminal, keys written as a terminal sends
them: pauses wait for one unechoed key, special keys leave their second half
for the next pause, and the terminal is always left as it was found."""

import os
import shutil
import signal
import sys
import tempfile

from checks import check, run_tests
from courses import golden_text
from processes import skip_without_locale
from pty_job import terminal_job
from story_texts import (CLEAR_END, CREATURE_GONE, FIRST_MENU_END, FOOD_MENU_START, OPENING_END,
                         TEXTS, THE_END)

BINARY = sys.argv[1]


def on_terminal(test):
    """Runs `test(job)` with the program started on a new terminal, and
    closes it whatever happens."""
    def run():
        with terminal_job(BINARY) as job:
            test(job)
    run.__name__ = test.__name__
    return run


def at_pause(job, text_before=OPENING_END):
    """Once the text before a pause is shown and the pause has the terminal:
    a key sent earlier would meet the terminal still in line mode, where
    Ctrl+C, Ctrl+Z, Ctrl+\\ and Ctrl+Q are no keys."""
    job.expect(text_before)
    job.wait_until(job.in_single_key_mode, what="the pause's terminal mode")


def at_opening_pause(job):
    at_pause(job)


@on_terminal
def test_a_pause_waits_for_one_key_and_does_not_echo_it(job):
    at_opening_pause(job)
    check(job.quiet_for(), "the pause did not wait")
    job.send(b"q")
    shown = job.expect(FIRST_MENU_END)
    encounter = golden_text("silent").split(TEXTS["TEXT_OPENING"])[1]
    check(shown.replace(b"\r\n", b"\n") == encounter.encode()[:len(shown.replace(b"\r\n", b"\n"))],
          f"the key was echoed or the texts differ: {shown[:40]!r}")
    job.send(b"3\n")
    check(job.finish() == 0, "exit status")
    check(job.mode() == job.mode_before, "terminal mode changed after exit")


@on_terminal
def test_an_arrow_key_ends_a_pause_and_the_next_one_passes(job):
    at_opening_pause(job)
    job.send(b"\x1b[A")
    job.expect(FIRST_MENU_END)
    # Both answers on one line; the clear ending's pause then passes at once
    # on the arrow's second half.
    job.send(b"2 1\n")
    job.expect(CLEAR_END)
    # No key is sent: the program ends only if the held-back code ends the
    # pause.
    check(job.finish() == 0, "the pause after the ending did not pass at once")
    check(job.mode() == job.mode_before, "terminal mode changed after exit")


@on_terminal
def test_a_held_back_code_ends_only_the_next_pause(job):
    at_opening_pause(job)
    job.send(b"\x1b[A")
    job.expect(FIRST_MENU_END)
    job.send(b"1\n1\n")
    job.expect(CREATURE_GONE)
    # The arrow's second half ends the pause after the creature is gone ...
    # ... and is used up: the last pause waits for a key of its own.
    at_pause(job, THE_END)
    check(job.quiet_for(), "the last pause did not wait")
    check(job.shell.poll() is None, "the program ended without a key")
    job.send(b"k")
    check(job.finish() == 0, "exit status")


@on_terminal
def test_a_plain_key_leaves_nothing_for_the_next_pause(job):
    at_opening_pause(job)
    job.send(b"x")
    job.expect(FIRST_MENU_END)
    job.send(b"2\n1\n")
    at_pause(job, CLEAR_END)
    check(job.quiet_for(), "the last pause did not wait")
    check(job.shell.poll() is None, "the program ended without a key")
    job.send(b"\r")  # Enter is a key at a pause
    check(job.finish() == 0, "exit status")


@on_terminal
def test_ctrl_c_ctrl_z_and_ctrl_backslash_at_a_pause_are_keys(job):
    at_opening_pause(job)
    job.send(b"\x03")
    job.expect(FIRST_MENU_END)
    check(job.shell.poll() is None, "Ctrl+C ended the program")
    job.send(b"1\n1\n")
    at_pause(job, CREATURE_GONE)
    job.send(b"\x1a")
    at_pause(job, THE_END)
    check(job.process_state() != "T", "Ctrl+Z stopped the program")
    job.send(b"\x1c")
    check(job.finish() == 0, "Ctrl+\\ did not end the last pause")
    check(job.mode() == job.mode_before, "terminal mode changed after exit")


@on_terminal
def test_an_escape_sequence_is_one_key_and_a_lone_esc_is_another(job):
    at_opening_pause(job)
    # Esc alone: one key, after a wait for more bytes too short to notice.
    # What counts is the time the program sleeps, not the time it waits for
    # a busy processor: the wait for the rest of a sequence is a sleep.
    sleeping_before = job.time_asleep()
    job.send(b"\x1b")
    job.wait_until(lambda: not job.in_single_key_mode(), what="the lone Esc to end the pause")
    slept = job.time_asleep() - sleeping_before
    check(slept < 1.5, f"a lone Esc took {slept:.2f} s of waiting to end the pause")
    job.expect(FIRST_MENU_END)
    job.send(b"1\n")
    job.send(b"1\n")
    job.expect(CREATURE_GONE)
    job.send(b"\x1b[5;5~")  # Ctrl+Page Up: ends this pause and the next
    job.expect(THE_END)
    # No key is sent for the last pause.
    check(job.finish() == 0, "the last pause did not pass on the held-back code")


@on_terminal
def test_ctrl_s_and_ctrl_q_at_a_pause_are_keys(job):
    # Left to flow control they would stop and start the output instead.
    at_opening_pause(job)
    job.send(b"\x13")
    job.expect(FIRST_MENU_END)
    job.send(b"1\n1\n")
    at_pause(job, CREATURE_GONE)
    job.send(b"\x11")
    at_pause(job, THE_END)
    job.send(b"k")
    check(job.finish() == 0, "exit status")


def test_a_character_of_several_bytes_at_a_pause_is_one_key():
    # A character cut short at a pause leaves its last bytes in the terminal,
    # where the menu's entry would find them before the typed answer.
    # Full-width 1 has the last three-byte lead in UTF-8; 0x9F is the last
    # lead of Shift_JIS's first range.
    for lang, charmap, codec, key in (("C.UTF-8", None, "utf-8", "１".encode()),
                                      ("ja_JP.SJIS", "SHIFT_JIS", "cp932", b"\x9f\x40")):
        if charmap:
            skip_without_locale(lang, charmap)
        with terminal_job(BINARY, lang=lang) as job:
            job.expect(OPENING_END.decode().encode(codec))
            job.wait_until(job.in_single_key_mode, what="the opening pause")
            job.send(key)
            job.expect(FIRST_MENU_END.decode().encode(codec))
            job.send(b"2\n")
            job.expect(FOOD_MENU_START.decode().encode(codec))
            job.send(b"1\n")
            job.expect(CLEAR_END.decode().encode(codec))
            job.send(b"k")
            check(job.finish() == 0, f"exit status in {lang}")


def test_output_to_a_pipe_is_written_out_before_each_wait():
    # strange-creature | tee log: the pipe must hold the text while the
    # program waits for a key or an answer on the terminal.
    directory = tempfile.mkdtemp()
    pipe = os.path.join(directory, "output")
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    piped = bytearray()

    def in_pipe(wanted):
        try:
            piped.extend(os.read(reader, 65536))
        except BlockingIOError:
            pass
        return wanted in piped

    try:
        with terminal_job(BINARY, redirections=("1>" + pipe,)) as job:
            job.wait_until(job.in_single_key_mode, what="the opening pause")
            job.wait_until(lambda: in_pipe(OPENING_END), what="the opening text in the pipe")
            job.send(b"k")
            job.wait_until(lambda: in_pipe(FIRST_MENU_END), what="the first menu in the pipe")
            check(job.shell.poll() is None, "the program did not wait for an answer")
            job.send(b"3\n")
            check(job.finish() == 0, "exit status")
    finally:
        os.close(reader)
        shutil.rmtree(directory)


def test_the_story_ends_on_a_line_of_its_own_and_no_further():
    # The shell's prompt must start a line: a line feed goes after the last
    # text where it has none, and nowhere else, so no blank line is left
    # above the prompt either. The silent end's last line is the typed 3.
    for answers, texts_before_last_pauses, last_bytes in (
            (b"3\n", (), FIRST_MENU_END + b"\r\n\r\n\r\n3\r\n"),
            (b"2\n1\n", (CLEAR_END,), CLEAR_END + b"\a\a\r\n\r\n"),
            (b"1\n1\n", (CREATURE_GONE, THE_END), THE_END + b"\r\n")):
        with terminal_job(BINARY) as job:
            at_opening_pause(job)
            job.send(b"k")
            job.expect(FIRST_MENU_END)
            job.send(answers)
            for text in texts_before_last_pauses:
                at_pause(job, text)
                job.send(b"k")
            check(job.finish() == 0, f"{answers!r}: exit status")
            shown = job.output[job.output.rindex(last_bytes[:12]):]
            check(shown == last_bytes, f"{answers!r}: the terminal's last bytes are {shown!r}")


@on_terminal
def test_typed_answers_are_echoed_and_editable(job):
    at_opening_pause(job)
    job.send(b" ")
    job.expect(FIRST_MENU_END)
    check(not job.in_single_key_mode(), "number entry is not in line mode")
    job.send(b"3\x7f2\n")  # 3, Backspace, 2: the terminal's own line editing
    shown = job.expect(FOOD_MENU_START)
    check(b"2" in shown, "the typed answer was not echoed")
    job.send(b"1\n")
    job.expect(CLEAR_END)
    job.send(b"k")
    check(job.finish() == 0, "exit status")


def test_an_ending_signal_during_a_pause_restores_the_terminal():
    for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT):
        with terminal_job(BINARY) as job:
            at_opening_pause(job)
            os.kill(job.pid, signal_number)
            status = job.finish()
            name = signal.Signals(signal_number).name
            check(status == 128 + signal_number, f"did not die of {name} (status {status})")
            check(job.mode() == job.mode_before, f"terminal mode not restored after {name}")


@on_terminal
def test_a_stop_during_a_pause_gives_the_terminal_back_until_continued(job):
    at_opening_pause(job)
    os.kill(job.pid, signal.SIGTSTP)
    job.wait_until(lambda: job.process_state() == "T", what="the program to stop")
    check(job.mode() == job.mode_before, "terminal mode not restored while stopped")
    os.kill(job.pid, signal.SIGCONT)
    job.wait_until(job.in_single_key_mode, what="the pause mode to come back")
    check(job.quiet_for(), "the pause ended on its own")
    job.send(b"z")
    job.expect(FIRST_MENU_END)
    job.send(b"3\n")
    check(job.finish() == 0, "exit status")
    check(job.mode() == job.mode_before, "terminal mode changed after exit")


@on_terminal
def test_keys_typed_before_a_pause_end_it_at_once(job):
    at_opening_pause(job)
    job.send(b"k")
    job.expect(FIRST_MENU_END)
    # The answers and the key for the last pause typed ahead in one go: the
    # key waits in the terminal while the line is read, then ends the pause.
    job.send(b"2 1\nk")
    job.expect(CLEAR_END)
    check(job.finish() == 0, "the key typed ahead did not end the pause")
    check(job.mode() == job.mode_before, "terminal mode changed after exit")


@on_terminal
def test_ctrl_d_ends_input_and_the_story_goes_on(job):
    at_opening_pause(job)
    job.send(b"k")
    job.expect(FIRST_MENU_END)
    job.send(b"\x04")  # end of input: both answers keep their start values
    job.expect(CREATURE_GONE)
    job.send(b"k")
    job.expect(THE_END)
    job.send(b"k")
    check(job.finish() == 0, "exit status")


if __name__ == "__main__":
    run_tests([
        test_a_pause_waits_for_one_key_and_does_not_echo_it,
        test_an_arrow_key_ends_a_pause_and_the_next_one_passes,
        test_a_held_back_code_ends_only_the_next_pause,
        test_a_plain_key_leaves_nothing_for_the_next_pause,
        test_ctrl_c_ctrl_z_and_ctrl_backslash_at_a_pause_are_keys,
        test_an_escape_sequence_is_one_key_and_a_lone_esc_is_another,
        test_ctrl_s_and_ctrl_q_at_a_pause_are_keys,
        test_a_character_of_several_bytes_at_a_pause_is_one_key,
        test_output_to_a_pipe_is_written_out_before_each_wait,
        test_typed_answers_are_echoed_and_editable,
        test_the_story_ends_on_a_line_of_its_own_and_no_further,
        test_an_ending_signal_during_a_pause_restores_the_terminal,
        test_a_stop_during_a_pause_gives_the_terminal_back_until_continued,
        test_keys_typed_before_a_pause_end_it_at_once,
        test_ctrl_d_ends_input_and_the_story_goes_on,
    ])
