"""The bells in a real kitty window on a virtual X server (Debian xvfb,
kitty): kitty runs its command_on_bell once for each bell it takes, so the
times of those commands show whether the bells of a run came as separate
rings or together (kitty takes bells that come together within a frame or
two, some 16 ms apart). Every course is played with its answers
from a file and with no controlling terminal, so that its pauses pass at
once while its output still goes to the window. Each course has a window
of its own: kitty may take a course's last bells after the program has
ended."""

import os
import shlex
import subprocess
import sys
import time

from checks import LOADED, check, run_tests
from courses import COURSES, golden_text
from kept_off import KeptOff
from processes import stop_processes
from waits import wait_for
from x_windows import XSession

BINARY = os.path.abspath(sys.argv[1])
RUNG = ("keep_feed", "keep_yuck", "burn", "wrap")

# xterm drops a bell within 200 ms of the last one; kitty's own clock for
# the bells is the start of each command, a few milliseconds after the bell.
LEAST_MS = 200

# In the window: the course with its answers, a note of its exit status,
# then the window stays until the test is done with it.
WINDOW_SCRIPT = r"""
directory=$1 binary=$2 course=$3
setsid -w "$binary" < "$directory/$course.answers"
echo $? > "$directory/$course.part"
mv "$directory/$course.part" "$directory/$course.status"
while [ ! -e "$directory/$course.quit" ]; do sleep 0.1; done
"""

# Run by kitty for each bell: the time, and how long the command itself
# had waited for a CPU by then (its schedstat, read by the shell itself).
ON_BELL = 'read -r _ waited _ < /proc/self/schedstat; echo "$EPOCHREALTIME $waited" >> "$0"'

# How far back kitty's own waits for a CPU may have held up a bell's
# command: a bell held up longer has kitty waiting all that while.
HELD_UP_WITHIN = 1.0  # seconds


class Rings:
    """The bells kitty took in a course's window: for each, when its command
    ran (ms of the wall clock) and how long, at most, kitty and the command
    may have held it up by waiting for a CPU (ms)."""

    def __init__(self, session, course, kitty):
        self.session, self.course = session, course
        self.kitty_kept_off = KeptOff(lambda: (kitty.pid,))
        self.looks = [(time.time(), 0.0)]  # (wall clock, kitty's seconds kept off)

    def look(self):
        self.looks.append((time.time(), self.kitty_kept_off.look()))

    def noted(self):
        return [line.split() for line in
                (self.session.note(self.course + ".bells") or b"").decode().splitlines()]

    def times(self):
        return [float(at) * 1000 for at, _ in self.noted()]

    def held_up_at_most(self):
        """For each bell, in ms: its command's own wait, and kitty's over
        the HELD_UP_WITHIN before the command, as far as the looks bracket it."""
        held = []
        for at, waited in self.noted():
            at = float(at)
            before = [kept for when, kept in self.looks if when <= at - HELD_UP_WITHIN]
            after = [kept for when, kept in self.looks if when >= at]
            kitty = (after[0] if after else self.looks[-1][1]) - (before[-1] if before else 0.0)
            held.append(int(waited) / 1e6 + kitty * 1000)
        return held


def ring_in_kitty(session, course):
    """Plays `course` in a kitty window of its own; returns its Rings."""
    with open(session.path(course + ".answers"), "wb") as f:
        f.write(COURSES[course])
    bells = session.path(course + ".bells")
    on_bell = f"bash -c {shlex.quote(ON_BELL)} {shlex.quote(bells)}"
    env = dict(session.env, LIBGL_ALWAYS_SOFTWARE="1", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    kitty = subprocess.Popen(
        ["kitty", "--config", "NONE", "-o", "clear_all_shortcuts=yes",
         "-o", "enable_audio_bell=no", "-o", f"command_on_bell={on_bell}",
         "sh", "-c", WINDOW_SCRIPT, "sh", session.directory, BINARY, course],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        rings = Rings(session, course, kitty)

        def kitty_gone():
            return "kitty ended" if kitty.poll() is not None else None

        def look():
            rings.look()
            time.sleep(0.05)

        status = wait_for(lambda: session.note(course + ".status"), f"{course} to end",
                          cannot_come=kitty_gone, between=look)
        check(status == b"0\n", f"{course}: exit status {status!r}")
        # kitty may still be taking the last bells.
        expected = golden_text(course).count("\a")
        wait_for(lambda: len(rings.noted()) >= expected, f"{course}: kitty to take {expected} bells",
                 cannot_come=kitty_gone, between=look,
                 shown=lambda: f"it took {len(rings.noted())}")
        rings.look()
        return rings
    finally:
        open(session.path(course + ".quit"), "w").close()
        try:
            kitty.wait(timeout=LOADED)
        except subprocess.TimeoutExpired:
            stop_processes([kitty])


def test_every_bell_is_a_ring_of_its_own_in_kitty():
    session = XSession(needed=("kitty", "setsid", "bash"))
    try:
        report = []
        for course in RUNG:
            rings = ring_in_kitty(session, course)
            times = rings.times()
            check(len(times) == golden_text(course).count("\a"),
                  f"{course}: kitty took {len(times)} bells")
            gaps = [after - before for before, after in zip(times, times[1:])]
            # A bell's command held up makes the bells after it look closer
            # than they came, by no more than that hold-up; so any stretch
            # of bells, held up so at its start, spans at least LEAST_MS per
            # gap. Judged over a stretch, bells that came together show
            # even when kitty's waits excuse each gap on its own.
            held_up = rings.held_up_at_most()
            for first in range(len(times)):
                for last in range(first + 1, len(times)):
                    span = times[last] - times[first]
                    check(span + held_up[first] >= (last - first) * LEAST_MS,
                          f"{course}: kitty took {last - first + 1} bells within {span:.0f} ms, "
                          f"the first held up {held_up[first]:.0f} ms at most")
            report.append(f"{course} {len(times)} bells in {(times[-1] - times[0]) / 1000:.1f} s, "
                          f"{min(gaps):.0f}-{max(gaps):.0f} ms apart")
        print("in kitty: " + "; ".join(report))
    finally:
        session.close()


if __name__ == "__main__":
    run_tests([test_every_bell_is_a_ring_of_its_own_in_kitty])
