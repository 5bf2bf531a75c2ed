"""The bells as a terminal hears them: on a pseudo-terminal each bell of a
run comes on its own, 200 to 400 ms after the one before (xterm drops a bell
within 200 ms of the last; more drags the story), with every byte as it
was; keys typed meanwhile are kept, and Ctrl+C, a stop or an ending signal
leaves the terminal as found. To a file or pipe nothing waits."""

import os
import platform
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

from checks import LOADED, Skip, check, run_tests
from courses import COURSES, golden, golden_text
from kept_off import KeptOff
from pty_job import terminal_job, without_queries
from story_texts import DISPOSAL_MENU_END, FIRST_MENU_END, FOOD_MENU_END, OPENING_END, WRAP_END
from waits import wait_for

BINARY = sys.argv[1]

# The last words of the second menu, by the first answer.
SECOND_MENU_END = {"2": FOOD_MENU_END, "1": DISPOSAL_MENU_END}

LEAST_MS, MOST_MS = 200, 400


class Bell:
    """When a bell came to the master side, as far as the reader can tell:
    after `earliest`, the last moment the reader found nothing to read, and
    before `latest`, when the read that brought it returned. `kept_off`
    brackets the program's time kept off a CPU over the same span."""

    def __init__(self, earliest, latest, part, kept_off):
        self.earliest, self.latest, self.part, self.kept_off = earliest, latest, part, kept_off


class BellClock:
    """Reads the terminal's master side for `job` (all its reads go through
    here), noting when each bell came and in which part of the course.

    A reader on a loaded machine may itself be kept from running while bells
    come, and then finds two in one read, or times one late: so each bell's
    time is known only between the reader's last look that found nothing and
    the read that brought it, and a gap is judged from those bounds alone.
    A program kept from running sends a bell late through no fault of its
    own: that time, by the scheduler's count, excuses a long gap, never a
    short one."""

    def __init__(self, job):
        self.job = job
        self.bells = []
        self.bells_together = []  # (chunk, ms) read within LEAST_MS of a look that found none
        self.part = 0
        self.last_empty = float("-inf")
        self.kept_off_at_last_empty = 0.0
        self.program_kept_off = KeptOff(lambda: (job.pid,))
        job.read_for = self.read_for

    def kept_off_now(self):
        return self.program_kept_off.look()

    def read_for(self, seconds):
        """What the master side gives in the next `seconds`, as
        TerminalSide.read_for, with each bell's time noted."""
        got = b""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            kept_off = self.kept_off_now()
            looked = time.monotonic()
            ready, _, _ = select.select([self.job.master], [], [], min(left, 0.01))
            if not ready:
                self.last_empty, self.kept_off_at_last_empty = looked, kept_off
                continue
            try:
                chunk = os.read(self.job.master, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            now = time.monotonic()
            bells = chunk.count(b"\a")
            if bells > 1 and (now - self.last_empty) * 1000 < LEAST_MS:
                self.bells_together.append((chunk, (now - self.last_empty) * 1000))
            bracket = (self.kept_off_at_last_empty, self.kept_off_now())
            self.bells += [Bell(self.last_empty, now, self.part, bracket)] * bells
            got += chunk
        self.job.raw += got
        got = without_queries(got)
        self.job.output += got
        return got

    def count(self):
        return len(self.bells)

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
    job.expect(FIRST_MENU_END)
    clock.next_part()
    job.send(first.encode() + b"\n")
    job.expect(SECOND_MENU_END[first])
    clock.next_part()
    job.send(second.encode() + b"\n")
    bells_before = clock.count()
    job.wait_until(lambda: clock.count() > bells_before, what="the ending's first bell")
    # Typed while the bells ring: they must end the pauses to come.
    job.send(b"xx")
    job.wait_until(job.ended, what="the end of the story")
    job.shown_so_far()
    status = job.shell.wait(timeout=LOADED)
    check(status == 0, f"{course}: exit status {status}")
    return clock


def check_spacing(course, clock):
    """Checks the bells' count and spacing; returns the gaps within runs,
    each as the span the reader could tell it lies in, in milliseconds."""
    expected = golden_text(course).count("\a")
    check(clock.count() == expected, f"{course}: {clock.count()} bells came, expected {expected}")
    check(not clock.bells_together,
          f"{course}: bells came together, in one read within "
          f"{clock.bells_together[:1][0][1] if clock.bells_together else 0:.0f} ms of a look "
          f"that found none: {clock.bells_together[:1][0][0] if clock.bells_together else b''!r}")
    gaps = []
    for before, after in zip(clock.bells, clock.bells[1:]):
        longest_ms = (after.latest - before.earliest) * 1000
        check(longest_ms >= LEAST_MS, f"{course}: two bells at most {longest_ms:.0f} ms apart")
        if after.part == before.part:  # one run of bells, with no answer between
            kept_off_ms = (after.kept_off[1] - before.kept_off[0]) * 1000
            shortest_ms = (after.earliest - before.latest) * 1000
            check(shortest_ms - kept_off_ms <= MOST_MS,
                  f"{course}: two bells of a run at least {shortest_ms:.0f} ms apart, "
                  f"{kept_off_ms:.0f} ms of it with the program kept off a CPU")
            gaps.append((shortest_ms, longest_ms))
    return gaps


def test_each_course_rings_each_bell_on_its_own_at_a_steady_pace():
    timings = []
    for course in ("keep_feed", "keep_yuck", "burn", "wrap"):
        with terminal_job(BINARY) as job:
            clock = play_course_timing_bells(job, course)
            gaps = check_spacing(course, clock)
            # Only the timing changed: the bytes are the course's, with the
            # terminal's line ends and the keys the driver echoed.
            shown = job.output.replace(b"\r\n", b"\n").replace(b"xx", b"", 1)
            check(shown == job_output_expected(course),
                  f"{course}: the bytes differ from the course's")
            check(job.mode() == job.mode_before, f"{course}: terminal mode changed")
            timings.append(f"{course} {min(low for low, _ in gaps):.0f}-"
                           f"{max(high for _, high in gaps):.0f} ms")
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

                def never_asleep_reading():
                    nonlocal shown
                    check(not sleeps_for_a_time(proc.pid),
                          f"{course}: the program sleeps with its output to "
                          + ("a pipe" if to_pipe else "a file"))
                    if to_pipe and select.select([proc.stdout], [], [], 0.001)[0]:
                        shown += os.read(proc.stdout.fileno(), 65536)

                try:
                    wait_for(lambda: proc.poll() is not None, f"{course} to end",
                             between=never_asleep_reading)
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
    job.expect(WRAP_END)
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
