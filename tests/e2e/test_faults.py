"""The built program started with broken streams and hostile input. In every
case it takes the story's course, ends with status 0 within a time limit,
writes nothing to standard error, and leaves a terminal as it found it."""

import os
import random
import signal
import subprocess
import sys
import tempfile

from checks import UNATTENDED_RUN, Failure, check, run_tests
from courses import golden
from pty_job import terminal_job
from story_texts import CREATURE_GONE, FIRST_MENU_END, OPENING_END, THE_END, WRAP_END

BINARY = sys.argv[1]
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
COURSE_OUTPUTS = {name: golden(name) for name in
                  ("keep_feed", "keep_yuck", "burn", "wrap", "silent")}


def run(stdin=None, stdout=subprocess.PIPE, close=()):
    """Runs the program with no controlling terminal; `close` lists standard
    descriptors to close before it starts."""
    def close_descriptors():
        for fd in close:
            os.close(fd)
    result = subprocess.run([BINARY], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                            env=ENV, start_new_session=True, timeout=UNATTENDED_RUN,
                            preexec_fn=close_descriptors if close else None)
    check(result.returncode == 0, f"exit status {result.returncode}")
    check(result.stderr == b"", f"wrote to standard error: {result.stderr[:200]!r}")
    return result


def from_bytes(data):
    f = tempfile.TemporaryFile()
    f.write(data)
    f.seek(0)
    return f


def test_standard_output_closed():
    with from_bytes(b"2\n1\n") as answers:
        run(stdin=answers, stdout=None, close=(1,))


def test_standard_output_on_a_full_disk():
    with from_bytes(b"1\n1\n") as answers, open("/dev/full", "wb") as full:
        run(stdin=answers, stdout=full)


def test_standard_output_a_pipe_closed_by_its_reader():
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        with from_bytes(b"2\n1\n") as answers:
            run(stdin=answers, stdout=write_end)
    finally:
        os.close(write_end)


def test_standard_input_closed():
    # No input at all: both answers keep their start values.
    result = run(stdin=None, close=(0,))
    check(result.stdout == COURSE_OUTPUTS["wrap"], "not the course of empty input")


def test_standard_input_a_directory():
    # Every read fails; the entries find no number and the story goes on.
    fd = os.open("/", os.O_RDONLY)
    try:
        result = run(stdin=fd)
    finally:
        os.close(fd)
    check(result.stdout == COURSE_OUTPUTS["wrap"], "not the course of failed input")


def test_a_megabyte_line_of_digits():
    # Far past 64 bits: the first answer saturates to -1, so the story ends.
    with from_bytes(b"7" * 1_000_000 + b"\n") as answers:
        result = run(stdin=answers)
    check(result.stdout == COURSE_OUTPUTS["silent"], "not the silent end")
    # Leading zeros: the first 32767 characters make 0, the story ends there.
    with from_bytes(b"0" * 1_000_000 + b"2\n1\n") as answers:
        result = run(stdin=answers)
    check(result.stdout == COURSE_OUTPUTS["silent"], "not the silent end")


def test_random_binary_input():
    generator = random.Random(20261213)
    for _ in range(20):
        data = bytes(generator.getrandbits(8) for _ in range(generator.choice((1, 64, 4096))))
        with from_bytes(data) as answers:
            result = run(stdin=answers)
        check(result.stdout in COURSE_OUTPUTS.values(), f"no course of the story for {data[:16]!r}")


def test_a_closed_standard_input_is_not_taken_by_the_keyboard():
    # On a terminal with standard input closed, the keyboard device must not
    # land on descriptor 0: the entries find the end of input at once (the
    # paper course) while the pauses still wait for keys.
    with terminal_job(BINARY, redirections=("0-",)) as job:
        job.expect(OPENING_END)
        job.wait_until(job.in_single_key_mode, what="the pause")
        job.send(b"k")
        job.expect(WRAP_END)
        job.expect(CREATURE_GONE)
        job.send(b"k")
        job.expect(THE_END)
        job.send(b"k")
        check(job.finish() == 0, "exit status")
        check(job.mode() == job.mode_before, "terminal mode changed")


def test_standard_output_full_on_a_terminal():
    # Output lost, keys still read, terminal left as it was.
    with terminal_job(BINARY, redirections=("1>/dev/full",)) as job:
        job.wait_until(job.in_single_key_mode, what="the first pause")
        job.send(b"k")
        job.wait_until(lambda: not job.in_single_key_mode(), what="the number entry")
        job.send(b"3\n")
        check(job.finish() == 0, "exit status")
        check(job.mode() == job.mode_before, "terminal mode changed")


def test_a_hang_up_ignored_from_the_start_stays_ignored_in_a_pause():
    # nohup strange-creature: the pause's own signal handling must leave an
    # ignored hang-up ignored.
    with terminal_job(BINARY, ignored_signals=(signal.SIGHUP,)) as job:
        job.expect(OPENING_END)
        job.wait_until(job.in_single_key_mode, what="the pause")
        os.kill(job.pid, signal.SIGHUP)
        job.read_for(0.3)
        check(job.shell.poll() is None, "the hang-up ended the program")
        check(job.in_single_key_mode(), "the hang-up ended the pause")
        job.send(b"k")
        job.expect(FIRST_MENU_END)
        job.send(b"3\n")
        check(job.finish() == 0, "exit status")
        check(job.mode() == job.mode_before, "terminal mode changed")


def test_a_terminal_that_hangs_up_ends_the_pause():
    # Under nohup the program outlives its terminal. Closing the terminal's
    # master side hangs it up for real: reading it gives the end of file, and
    # the pause must end there rather than read again and again. The story
    # then runs out on its own, with no input and no keys.
    with terminal_job(BINARY, ignored_signals=(signal.SIGHUP,)) as job:
        job.expect(OPENING_END)
        job.wait_until(job.in_single_key_mode, what="the pause")
        job.hang_up()
        try:
            status = job.shell.wait(timeout=UNATTENDED_RUN)
        except subprocess.TimeoutExpired:
            raise Failure("the pause did not end after the hang-up") from None
        check(status == 0, f"exit status {status}")


if __name__ == "__main__":
    run_tests([
        test_standard_output_closed,
        test_standard_output_on_a_full_disk,
        test_standard_output_a_pipe_closed_by_its_reader,
        test_standard_input_closed,
        test_standard_input_a_directory,
        test_a_megabyte_line_of_digits,
        test_random_binary_input,
        test_a_closed_standard_input_is_not_taken_by_the_keyboard,
        test_standard_output_full_on_a_terminal,
        test_a_hang_up_ignored_from_the_start_stays_ignored_in_a_pause,
        test_a_terminal_that_hangs_up_ends_the_pause,
    ])
