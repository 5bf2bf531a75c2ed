"""The bells as a terminal hears them: on a pseudo-terminal each bell of a
run comes on its own, 200 to 400 ms after the one before (xterm drops a bell
within 200 ms of the last; more drags the story), with every byte as it
was; keys typed meanwhile are kept, and Ctrl+C, a stop or an ending signal
leaves the terminal as found. To a file or pipe nothing waits."""

import itertools
import os
import platform
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

from checks import LOADED, WAIT_CHECK, Skip, check, run_tests
from courses import COURSES, golden, golden_text
from processes import input_wait
from pty_job import terminal_job, without_queries

BINARY = sys.argv[1]

OPENING_END = "ノンフィクションです。".encode()
# The last words of each menu, where its answer is typed: the first, then
# the second by the first answer.
FIRST_MENU_END = "2・・・飼う".encode()
SECOND_MENU_END = {"2": "2・・・金魚のえさ".encode(), "1": "2・・・紙に包んで捨てる".encode()}

LEAST_MS, MOST_MS = 200, 400

MARKERS = itertools.count()


class BellClock:
    """Reads the terminal's master side as a terminal would take its bytes,
    noting when each bell came and in which part of the course."""

    def __init__(self, job):
        self.job = job
        self.shown = b""
        self.bells = []  # (seconds, part)
        self.chunks_with_bells_together = []
        self.part = 0

    def read(self, timeout):
        ready, _, _ = select.select([self.job.master], [], [], timeout)
        if not ready:
            return
        try:
            chunk = os.read(self.job.master, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            return
        now = time.monotonic()
        if chunk.count(b"\a") > 1:
            self.chunks_with_bells_together.append(chunk)
        self.bells += [(now, self.part)] * chunk.count(b"\a")
        self.shown += chunk

    def until(self, condition, what):
        deadline = time.monotonic() + LOADED
        next_look = 0
        while not condition():
            check(time.monotonic() < deadline, f"timed out waiting for {what}")
            if time.monotonic() > next_look:
                next_look = time.monotonic() + WAIT_CHECK
                check(not self.waits_for_keys() or condition(),
                      f"waited for {what}, but the program waits for keys not typed: "
                      f"got {self.shown[-200:]!r}")
            self.read(0.05)

    def read_all_written(self):
        """Reads all the program has written up to now: a marker written
        behind it comes out after all of it."""
        marker = f"<marker {next(MARKERS)}>".encode()
        self.job.write_behind_output(marker)
        deadline = time.monotonic() + LOADED
        while marker not in self.shown:
            check(time.monotonic() < deadline, "the terminal gave nothing back")
            self.read(0.05)
        self.shown = self.shown.replace(marker, b"")

    def waits_for_keys(self):
        """Whether the program sits reading its terminal with every key taken
        and all it wrote read, so that nothing more can come."""
        if self.job.ended():
            return False
        first = input_wait(self.job.pid, self.job.terminal)
        if first is None or select.select([self.job.slave], [], [], 0)[0]:
            return False
        self.read_all_written()
        return input_wait(self.job.pid, self.job.terminal) == first

    def shows(self, wanted):
        self.until(lambda: wanted in without_queries(self.shown), repr(wanted.decode()))

    def next_part(self):
        self.part += 1


def course_keys(course):
    """The two answers that lead to `course`."""
    return COURSES[course].decode().split()


def play_course_timing_bells(job, course):
    """Plays `course` on `job`'s terminal; the keys for the pauses after the
    ending are typed while its bells ring. Returns the BellClock."""
    clock = BellClock(job)
    job.expect(OPENING_END)
    job.wait_until(job.in_single_key_mode, what="the opening pause")
    first, second = course_keys(course)
    job.send(b"x")
    clock.shows(FIRST_MENU_END)
    clock.next_part()
    job.send(first.encode() + b"\n")
    clock.shows(SECOND_MENU_END[first])
    clock.next_part()
    job.send(second.encode() + b"\n")
    bells_before = len(clock.bells)
    clock.until(lambda: len(clock.bells) > bells_before, "the ending's first bell")
    # Typed while the bells ring: they must end the pauses to come.
    job.send(b"xx")
    clock.until(job.ended, "the end of the story")
    clock.read_all_written()
    status = job.shell.wait(timeout=LOADED)
    check(status == 0, f"{course}: exit status {status}")
    return clock


def check_spacing(course, clock):
    expected = golden_text(course).count("\a")
    check(len(clock.bells) == expected,
          f"{course}: {len(clock.bells)} bells came, expected {expected}")
    check(not clock.chunks_with_bells_together,
          f"{course}: bells came together: {clock.chunks_with_bells_together[:1]!r}")
    gaps = []
    for (before, part_before), (after, part) in zip(clock.bells, clock.bells[1:]):
        gap_ms = (after - before) * 1000
        check(gap_ms >= LEAST_MS, f"{course}: two bells {gap_ms:.0f} ms apart")
        if part == part_before:  # one run of bells, with no answer between
            check(gap_ms <= MOST_MS, f"{course}: two bells of a run {gap_ms:.0f} ms apart")
            gaps.append(gap_ms)
    return gaps


def test_each_course_rings_each_bell_on_its_own_at_a_steady_pace():
    timings = []
    for course in ("keep_feed", "keep_yuck", "burn", "wrap"):
        with terminal_job(BINARY) as job:
            clock = play_course_timing_bells(job, course)
            gaps = check_spacing(course, clock)
            # Only the timing changed: the bytes are the course's, with the
            # terminal's line ends and the keys the driver echoed.
            shown = (job.output + without_queries(clock.shown)).replace(b"\r\n", b"\n")
            shown = shown.replace(b"xx", b"", 1)
            check(shown == job_output_expected(course),
                  f"{course}: the bytes differ from the course's")
            check(job.mode() == job.mode_before, f"{course}: terminal mode changed")
            timings.append(f"{course} {min(gaps):.0f}-{max(gaps):.0f} ms")
    print("bell spacing: " + ", ".join(timings))


def job_output_expected(course):
    """The course as a terminal shows it: the answers echoed where they were
    typed, a line feed after last words that end without one."""
    text = golden_text(course)
    first, second = course_keys(course)
    first_end = FIRST_MENU_END.decode()
    second_end = SECOND_MENU_END[first].decode()
    at = text.index(first_end) + len(first_end) + 3  # the menu's line feeds
    text = text[:at] + first + "\n" + text[at:]
    at = text.index(second_end) + len(second_end) + 3
    text = text[:at] + second + "\n" + text[at:]
    return (text if text.endswith("\n") else text + "\n").encode()


# The system calls in which a process sleeps for a time: nanosleep and
# clock_nanosleep, by their numbers.
TIMED_SLEEPS = {"x86_64": {35, 230}, "aarch64": {101, 115}}.get(platform.machine(), set())


def sleeps_for_a_time(pid):
    try:
        with open(f"/proc/{pid}/syscall") as f:
            call = f.read().split()
    except OSError:
        return False
    return bool(call) and call[0].isdigit() and int(call[0]) in TIMED_SLEEPS


def test_output_to_a_file_or_pipe_never_waits():
    if not TIMED_SLEEPS:
        raise Skip(f"no sleep system call numbers known for {platform.machine()}")
    # A program that spaced its bells would sit in a sleep for seconds of a
    # course: looked at all along, it is never found in one.
    for course in ("keep_feed", "keep_yuck", "burn", "wrap"):
        for to_pipe in (False, True):
            with tempfile.TemporaryFile() as answers, tempfile.TemporaryFile() as output:
                answers.write(COURSES[course])
                answers.seek(0)
                env = {"PATH": os.environ.get("PATH", ""), "LANG": "C.UTF-8",
                       "LC_ALL": "C.UTF-8"}
                proc = subprocess.Popen([BINARY], stdin=answers,
                                        stdout=subprocess.PIPE if to_pipe else output,
                                        stderr=subprocess.DEVNULL, env=env,
                                        start_new_session=True)
                shown = b""
                try:
                    deadline = time.monotonic() + LOADED
                    while proc.poll() is None:
                        check(not sleeps_for_a_time(proc.pid),
                              f"{course}: the program sleeps with its output to "
                              + ("a pipe" if to_pipe else "a file"))
                        check(time.monotonic() < deadline, f"{course}: did not end")
                        if to_pipe:
                            if select.select([proc.stdout], [], [], 0.001)[0]:
                                chunk = os.read(proc.stdout.fileno(), 65536)
                                if not chunk:
                                    break
                                shown += chunk
                    proc.wait(timeout=LOADED)
                    if to_pipe:
                        shown += proc.stdout.read()
                    else:
                        output.seek(0)
                        shown = output.read()
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    if proc.stdout:
                        proc.stdout.close()
                check(shown == golden(course), f"{course}: the bytes differ from the course's")


def ring_the_wrapping_bells(job):
    """Plays up to the wrapping's bells; returns once the first has come."""
    job.expect(OPENING_END)
    job.wait_until(job.in_single_key_mode, what="the opening pause")
    job.send(b"x")
    job.expect(FIRST_MENU_END)
    job.send(b"1\n")
    job.expect(SECOND_MENU_END["1"])
    job.send(b"2\n")
    job.expect("ガムじゃないぞーー".encode())
    job.expect(b"\a")


def test_ctrl_c_or_an_ending_signal_while_bells_ring_leaves_the_terminal_as_found():
    for name, deliver in (("Ctrl+C", lambda job: job.send(b"\x03")),
                          ("SIGTERM", lambda job: os.kill(job.pid, signal.SIGTERM)),
                          ("SIGHUP", lambda job: os.kill(job.pid, signal.SIGHUP))):
        with terminal_job(BINARY) as job:
            ring_the_wrapping_bells(job)
            deliver(job)
            status = job.finish()
            check(status > 128, f"{name} while the bells rang: exit status {status}")
            check(job.output.count(b"\a") < golden_text("wrap").count("\a"),
                  f"{name} came after every bell had rung")
            check(job.mode() == job.mode_before, f"{name} left the terminal changed")


def test_a_stop_while_bells_ring_gives_the_terminal_back_and_the_bells_go_on():
    with terminal_job(BINARY) as job:
        ring_the_wrapping_bells(job)
        job.send(b"\x1a")  # Ctrl+Z
        job.wait_until(lambda: job.process_state() == "T", what="the program to stop")
        check(job.mode() == job.mode_before, "terminal mode changed while stopped")
        rung = job.output.count(b"\a")
        os.kill(job.pid, signal.SIGCONT)
        job.wait_until(lambda: job.output.count(b"\a") == golden_text("wrap").count("\a"),
                       what="the rest of the bells")
        check(rung < golden_text("wrap").count("\a"), "every bell had rung before the stop")
        job.send(b"xx")
        check(job.finish() == 0, "exit status")
        check(job.mode() == job.mode_before, "terminal mode changed after exit")


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def test_the_page_rings_at_the_terminals_pace():
    # One figure per language; the story must sound the same in both.
    def figure(path, pattern):
        with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
            found = re.search(pattern, f.read())
        check(found is not None, f"no bell spacing found in {path}")
        return int(found.group(1))

    terminal = figure("console/output_stream.hpp", r"bell_spacing_ms = (\d+);")
    page = figure("web/bell.js", r"BELL_SPACING_MS = (\d+);")
    check(page == terminal, f"the page rings {page} ms apart, a terminal {terminal} ms")
    check(LEAST_MS <= terminal <= MOST_MS, f"bells {terminal} ms apart")


if __name__ == "__main__":
    run_tests([
        test_each_course_rings_each_bell_on_its_own_at_a_steady_pace,
        test_output_to_a_file_or_pipe_never_waits,
        test_ctrl_c_or_an_ending_signal_while_bells_ring_leaves_the_terminal_as_found,
        test_a_stop_while_bells_ring_gives_the_terminal_back_and_the_bells_go_on,
        test_the_page_rings_at_the_terminals_pace,
    ])
