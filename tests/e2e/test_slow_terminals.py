"""The built program on a terminal that answers its questions late, over a
link that delays every byte each way, or never: a late answer is neither
shown nor read as typed, and a key at a pause costs no more than in a
terminal that is asked nothing (TERM=dumb)."""

import os
import sys
import time

from checks import check, run_tests
from processes import waits_in_read
from pty_job import terminal_job
from slow_link import SlowLink
from story_texts import CLEAR_END, FIRST_MENU_END, FOOD_MENU_START, OPENING_END, YUCK
from waits import wait_for

BINARY = sys.argv[1]


def type_now(job, keys):
    """Types `keys` at once, without first reading what is still on its way
    (which send() does, and which takes a crossing of the link)."""
    os.write(job.master, keys)


def time_until_shown(job, wanted, since):
    """Reads in small steps until `wanted` is shown after the last match;
    the seconds from `since` to the moment it was seen."""
    start = job.matched
    wait_for(lambda: wanted in job.output[start:], repr(wanted),
             cannot_come=lambda: "the program ended" if job.ended() else None,
             between=lambda: job.read_for(0.002), shown=lambda: f"got {job.output[start:][-200:]!r}")
    seen = time.monotonic()
    job.matched = job.output.index(wanted, start) + len(wanted)
    return seen - since


def test_an_answer_later_than_a_second_is_neither_shown_nor_typed():
    # 1.5 s each way: the answers come three seconds after the questions,
    # long after x has ended the opening pause and 2 has answered the first
    # menu, while the food menu waits for its answer.
    with terminal_job(BINARY, term="xterm") as job, SlowLink(job, 1.5) as link:
        type_now(job, b"x2\r")  # typed right after the command
        job.expect(FOOD_MENU_START)
        job.send(b"1\r")
        # One ending or the other: the answer read, or a late answer read as
        # the start of the line.
        job.wait_until(lambda: CLEAR_END in job.output or YUCK in job.output, what="an ending")
        check(CLEAR_END in job.output,
              f"a late answer was read as typed: {job.output[-300:].decode(errors='replace')!r}")
        job.expect(CLEAR_END)
        job.send(b"k")
        check(job.finish() == 0, "exit status")
        # The last pause asked too: once the far terminal's last answers are
        # in the terminal, an echo of theirs comes out ahead of what the
        # test writes next.
        job.wait_until(link.all_answered, what="the far terminal's last answers")
        job.shown_so_far()
        check(link.answered >= 3, f"the far terminal answered {link.answered} times")
        check(b"62;22c" not in job.output and b"^[" not in job.output,
              f"an answer was shown: {job.output[job.output.find(b'^['):][:40]!r}")
        check(job.mode() == job.mode_before, "terminal mode changed after exit")


def test_an_answer_that_comes_in_two_pieces_is_no_key():
    # A fifth of a second between the halves: more than the bytes of one
    # key may take, less than the second an answer is given.
    with terminal_job(BINARY, term="xterm") as job, SlowLink(job, 0.05, gap=0.2) as link:
        job.expect(OPENING_END)
        # The questions' answers, then the one after the switch to exact
        # reports, each in two pieces.
        job.wait_until(lambda: link.asked == link.answered == 2 or FIRST_MENU_END in job.output,
                       what="the answers")
        check(FIRST_MENU_END not in job.output,
              f"a piece of an answer ended the pause: {job.output[-80:]!r}")
        check(job.quiet_for() and job.in_single_key_mode(),
              f"the pause did not wait: {job.quiet_broken_by[:80]!r}")
        job.send(b"k")
        job.expect(FIRST_MENU_END)
        job.send(b"3\r")
        check(job.finish() == 0, "exit status")
        check(b"^[" not in job.output and b"22c" not in job.output, "a piece of an answer showed")


def typed_answers_as_shown(term):
    """What shows of two answers typed and edited with Backspace, Ctrl+W and
    Ctrl+U, a control character among them, in a terminal of type `term`
    that answers nothing. No tab: how far the driver backs over an erased
    tab depends on the column where it last saw a line begin, which it
    carries over from earlier output and edits (seen here: one backspace
    more after the story's menu than in a fresh terminal); the program's own
    editing counts from the line's start."""
    with terminal_job(BINARY, term=term) as job:
        job.expect(OPENING_END)
        job.send(b"k")
        job.expect(FIRST_MENU_END)
        job.wait_until(lambda: not job.in_single_key_mode(), what="the number entry")
        job.send(b"9\x7f12 \x17\x013\x15" b"2\r")
        shown = job.expect(FOOD_MENU_START)
        job.send(b"\x7fx\x7f1\r")
        shown += job.expect(CLEAR_END)
        job.send(b"k")
        check(job.finish() == 0, "exit status")
        return shown


def test_a_typed_answer_shows_and_edits_as_in_a_terminal_asked_nothing():
    # TERM=dumb is asked nothing: the terminal driver echoes and edits. A
    # terminal that never answers gets the program's own echo and editing
    # for the whole run: what shows must be the same, byte for byte.
    by_driver = typed_answers_as_shown("dumb")
    by_program = typed_answers_as_shown("eterm-color")
    check(by_program == by_driver, f"driver: {by_driver[:200]!r}\nprogram: {by_program[:200]!r}")


# A key that waited out the answer bound of a second would take the rest of
# it; every attempt would. A third of a second above a run that asks
# nothing is far below that, and above what a loaded machine adds to one run
# of the program: the few attempts only take such noise out.
ATTEMPTS = 3
MARGIN = 0.3  # seconds


def key_at_the_opening_pause(job):
    """How long a key at the opening pause takes to get the encounter shown;
    the story then ends at the first menu."""
    sent = time.monotonic()
    type_now(job, b"k")
    took = time_until_shown(job, FIRST_MENU_END, sent)
    job.send(b"3\n")
    check(job.finish() == 0, "exit status")
    return took


def reply_to_a_key_at_the_opening(term):
    with terminal_job(BINARY, term=term) as job:
        job.expect(OPENING_END)
        return key_at_the_opening_pause(job)


def no_slower_than_asking_nothing(reply, term, margin, what):
    """Times `reply` in a terminal of type `term` against TERM=dumb, which is
    asked nothing: within `margin` seconds of it in one of ATTEMPTS tries."""
    asked_nothing = reply("dumb")
    times = []
    for _ in range(ATTEMPTS):
        times.append(reply(term))
        if times[-1] <= asked_nothing + margin:
            print(f"        reply {times[-1]:.3f} s, TERM=dumb {asked_nothing:.3f} s")
            return
    check(False, f"{what}: {times} s, TERM=dumb {asked_nothing} s")


def test_a_terminal_that_answers_nothing_replies_as_fast_as_one_asked_nothing():
    # The key goes the moment the opening shows, while the questions are
    # still out.
    no_slower_than_asking_nothing(reply_to_a_key_at_the_opening, "eterm-color", MARGIN,
                                  "a terminal that answers nothing")


def reply_over_a_quarter_second_link(term):
    with terminal_job(BINARY, term=term) as job, SlowLink(job, 0.25) as link:
        job.expect(OPENING_END)
        # A quiet pause: all asked is answered (in xterm the questions, then
        # the one asked behind the switch to exact reports), and the pause
        # waits.
        questions = 0 if term == "dumb" else 2
        job.wait_until(lambda: link.asked == link.answered == questions and
                       waits_in_read(job.pid) and job.in_single_key_mode(), what="a quiet pause")
        job.settle()
        return key_at_the_opening_pause(job)


def test_over_a_slow_link_a_key_at_a_quiet_pause_costs_no_more_than_asking_nothing():
    # Both cross the link twice, the key there and the reply back. Waiting
    # for the terminal to switch its reports off would cross it twice more,
    # half a second; half of that is the margin.
    no_slower_than_asking_nothing(reply_over_a_quarter_second_link, "xterm", 0.25,
                                  "xterm over the link")


if __name__ == "__main__":
    run_tests([
        test_an_answer_later_than_a_second_is_neither_shown_nor_typed,
        test_an_answer_that_comes_in_two_pieces_is_no_key,
        test_a_typed_answer_shows_and_edits_as_in_a_terminal_asked_nothing,
        test_a_terminal_that_answers_nothing_replies_as_fast_as_one_asked_nothing,
        test_over_a_slow_link_a_key_at_a_quiet_pause_costs_no_more_than_asking_nothing,
    ])
