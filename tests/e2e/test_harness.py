"""The end-to-end harness's own guards, on pseudo-terminals with small
scripts of the test's own in place of the program. A wait fails at once,
not at its limit, when what it waits for can no longer come: the program
waits for a key the test has not sent, the terminal's output is stopped (as
after Ctrl+S), or the program has ended; and never while a key, its reply
or a terminal's answer is still on its way, also over a slow link. A check
that nothing happens counts a reply already read, and a job that writes to
standard error fails."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import story_texts
from checks import LOADED, Failure, check, run_tests
from courses import COURSES, golden_text
from pty_job import TerminalSide, become_session_of_terminal, terminal_job
from slow_link import SlowLink


def side_running(script):
    """A terminal with `script` (Python) as its session's program, which a
    wait looks at on every turn."""
    program = None
    side = TerminalSide(programs=lambda: (program.pid,), wait_check=0)
    program = subprocess.Popen([sys.executable, "-c", script], stdin=side.slave,
                               stdout=side.slave, preexec_fn=become_session_of_terminal)
    return side, program


def end(side, program):
    program.kill()
    program.wait()
    for fd in (side.master, side.slave):
        os.close(fd)


def fails_at_once(wait, what):
    """Runs `wait`, which must fail well before its limit, saying `what`."""
    started = time.monotonic()
    try:
        wait()
    except Failure as e:
        check(what in str(e), f"not failed as {what!r}: {e}")
    else:
        raise Failure(f"the wait did not fail: {what}")
    # At once, not at the limit: half of it would be a slow machine indeed.
    check(time.monotonic() - started < LOADED / 2, "the wait ran to its limit")


# Answers the first key at once, then waits: what a pause that wrongly ends
# looks like to the tests.
ANSWERS_AT_ONCE = r"""
import os, sys, termios, tty
tty.setraw(0)
os.write(1, b"ready")
os.read(0, 1)
os.write(1, b"reply")
os.read(0, 1)
"""


def test_the_check_that_nothing_happens_sees_a_reply_already_read():
    # The reply is read before the check begins, as it is whenever the
    # program answers faster than the test looks: it must still count.
    side, program = side_running(ANSWERS_AT_ONCE)
    try:
        side.expect(b"ready")
        side.send(b"k")
        side.wait_until(lambda: b"reply" in side.output, what="the reply")
        check(not side.quiet_for(), "a reply read before the check passed for silence")
    finally:
        end(side, program)


# Shows each key it reads, in brackets, and nothing else.
SHOWS_EACH_KEY = r"""
import os, tty
tty.setraw(0)
os.write(1, b"ready")
while True:
    key = os.read(0, 1)
    os.write(1, b"<" + key + b">")
"""


def test_a_wait_fails_at_once_when_the_program_waits_for_a_key_not_sent():
    # Looked at on every turn of a wait, from the moment a key is sent: a key
    # still on its way to the program, or its reply on its way back, must
    # never pass for a wait for keys.
    side, program = side_running(SHOWS_EACH_KEY)
    try:
        side.expect(b"ready")
        for key in b"abcdefghijklmnopqrstuvwxyz":
            side.send(bytes([key]))
            side.expect(b"<%c>" % key)
        fails_at_once(lambda: side.expect(b"<"), "reads its terminal")
    finally:
        end(side, program)


# Shows each key it reads, in brackets, one key at a time and unechoed as at
# a pause, but with flow control left on, as a pause that forgot it would.
SHOWS_EACH_KEY_WITH_FLOW_CONTROL = r"""
import os, termios
mode = termios.tcgetattr(0)
mode[3] &= ~(termios.ICANON | termios.ECHO)
mode[6][termios.VMIN], mode[6][termios.VTIME] = 1, 0
termios.tcsetattr(0, termios.TCSANOW, mode)
os.write(1, b"ready")
while True:
    key = os.read(0, 1)
    os.write(1, b"<" + key + b">")
"""


def test_a_wait_fails_at_once_when_the_terminals_output_is_stopped():
    # Ctrl+S stops the output; the program still waits for a key, and what
    # it writes next could not show until Ctrl+Q.
    side, program = side_running(SHOWS_EACH_KEY_WITH_FLOW_CONTROL)
    try:
        side.expect(b"ready")
        side.send(b"\x13")
        fails_at_once(lambda: side.expect(b"<"), "the terminal's output is stopped")
        # Started again, the same wait passes: the check sees the stop itself.
        os.write(side.master, b"\x11")
        side.send(b"k")
        side.expect(b"<k>")
    finally:
        end(side, program)


# Asks the terminal its device attributes and waits for the whole answer.
ASKS_THE_TERMINAL = r"""
import os, tty
tty.setraw(0)
os.write(1, b"\x1b[c")
answer = b""
while not answer.endswith(b"c"):
    answer += os.read(0, 1)
os.write(1, b"answered " + answer[1:])
"""


def test_an_answer_held_on_a_slow_link_is_no_wait_for_keys():
    # The answer's second half is held on the link for seconds while the
    # program waits in a read for it: the wait must go on until it comes.
    side, program = side_running(ASKS_THE_TERMINAL)
    try:
        with SlowLink(side, delay=0.05, gap=2):
            side.expect(b"answered [?62;22c")
    finally:
        end(side, program)


def test_a_wait_fails_at_once_when_the_program_has_ended():
    with terminal_job(shutil.which("true")) as job:
        fails_at_once(lambda: job.expect(b"never shown"), "ended without showing")


def test_a_wait_for_a_condition_fails_at_once_when_the_program_has_ended():
    with terminal_job(shutil.which("true")) as job:
        fails_at_once(lambda: job.wait_until(lambda: False, "nothing"), "it ended")


# A source laid out as the story's texts are: a macro in a literal, escapes,
# a comment with a quote in it, and a text of one literal.
TEXTS_SOURCE = r"""#pragma once
#define WHO "the \"who\""
// A "quoted" comment.
inline constexpr Text TEXT_ONE =
    "a\tb " WHO "\n" // after a literal
    "\a\n";
inline constexpr Text TEXT_TWO = "end";
"""


def test_the_texts_are_read_as_the_compiler_reads_them():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "texts.hpp")
        with open(path, "w") as f:
            f.write(TEXTS_SOURCE)
        got = story_texts.story_texts(path)
        check(got == {"TEXT_ONE": 'a\tb the "who"\n\a\n', "TEXT_TWO": "end"}, f"read {got!r}")
        with open(path, "w") as f:
            f.write('inline constexpr Text TEXT_ONE = "a" UNKNOWN;\n')
        try:
            story_texts.story_texts(path)
        except ValueError:
            pass
        else:
            raise Failure("a name that is no macro was taken for text")


def test_every_text_and_landmark_is_in_the_courses():
    # The courses' golden files are the program's whole output: each text
    # read from the source stands whole in one of them, each landmark on a
    # line of its own with nothing but bells beside it.
    courses = [golden_text(course) for course in COURSES]
    check(len(story_texts.TEXTS) == 14, f"texts read: {sorted(story_texts.TEXTS)}")
    for name, text in story_texts.TEXTS.items():
        check(any(text in course for course in courses), f"{name} is in no course")
    lines = {line.strip("\a") for course in courses for line in course.split("\n")}
    for name in ("OPENING_END", "ENCOUNTER_START", "FIRST_MENU_END", "FOOD_MENU_START",
                 "FOOD_MENU_END", "DISPOSAL_MENU_END", "CLEAR_END", "YUCK", "BURN_END",
                 "WRAP_END", "CREATURE_GONE", "THE_END"):
        landmark = getattr(story_texts, name).decode()
        check(landmark in lines, f"{name} {landmark!r} is no line of a course")


def test_a_job_that_writes_to_standard_error_fails():
    with tempfile.TemporaryDirectory() as directory:
        complains = os.path.join(directory, "complains")
        with open(complains, "w") as f:
            f.write("#!/bin/sh\necho complaint >&2\n")
        os.chmod(complains, 0o755)
        try:
            with terminal_job(complains) as job:
                check(job.finish() == 0, "exit status")
        except Failure as e:
            check("standard error" in str(e), f"not failed for its standard error: {e}")
        else:
            raise Failure("a job that wrote to standard error passed")


if __name__ == "__main__":
    run_tests([
        test_the_check_that_nothing_happens_sees_a_reply_already_read,
        test_a_wait_fails_at_once_when_the_program_waits_for_a_key_not_sent,
        test_a_wait_fails_at_once_when_the_terminals_output_is_stopped,
        test_an_answer_held_on_a_slow_link_is_no_wait_for_keys,
        test_a_wait_fails_at_once_when_the_program_has_ended,
        test_a_wait_for_a_condition_fails_at_once_when_the_program_has_ended,
        test_a_job_that_writes_to_standard_error_fails,
        test_the_texts_are_read_as_the_compiler_reads_them,
        test_every_text_and_landmark_is_in_the_courses,
    ])
