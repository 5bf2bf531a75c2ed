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

from checks import LOADED, Failure, check, run_tests
from courses import COURSES, golden_text
from processes import stop_processes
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


def bell_times(session, course):
    """The bells kitty took in the course's window, in milliseconds of the
    wall clock."""
    return [float(line) * 1000 for line in (session.note(course + ".bells") or b"").split()]


def ring_in_kitty(session, course):
    """Plays `course` in a kitty window of its own; returns the times of the
    bells kitty took."""
    with open(session.path(course + ".answers"), "wb") as f:
        f.write(COURSES[course])
    bells = session.path(course + ".bells")
    on_bell = f"sh -c {shlex.quote('date +%s.%N >> ' + shlex.quote(bells))}"
    env = dict(session.env, LIBGL_ALWAYS_SOFTWARE="1", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    kitty = subprocess.Popen(
        ["kitty", "--config", "NONE", "-o", "clear_all_shortcuts=yes",
         "-o", "enable_audio_bell=no", "-o", f"command_on_bell={on_bell}",
         "sh", "-c", WINDOW_SCRIPT, "sh", session.directory, BINARY, course],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + LOADED
        while (status := session.note(course + ".status")) is None:
            check(kitty.poll() is None, f"{course}: kitty ended before the course")
            check(time.monotonic() < deadline, f"{course}: the course did not end")
            time.sleep(0.05)
        check(status == b"0\n", f"{course}: exit status {status!r}")
        # kitty may still be taking the last bells.
        expected = golden_text(course).count("\a")
        while len(bell_times(session, course)) < expected:
            if time.monotonic() > deadline:
                raise Failure(f"{course}: kitty took {len(bell_times(session, course))} bells, "
                              f"expected {expected}")
            time.sleep(0.05)
        return bell_times(session, course)
    finally:
        open(session.path(course + ".quit"), "w").close()
        try:
            kitty.wait(timeout=LOADED)
        except subprocess.TimeoutExpired:
            stop_processes([kitty])


def test_every_bell_is_a_ring_of_its_own_in_kitty():
    session = XSession(needed=("kitty", "setsid"))
    try:
        report = []
        for course in RUNG:
            times = ring_in_kitty(session, course)
            check(len(times) == golden_text(course).count("\a"),
                  f"{course}: kitty took {len(times)} bells")
            gaps = [after - before for before, after in zip(times, times[1:])]
            check(min(gaps) >= LEAST_MS,
                  f"{course}: kitty took two bells {min(gaps):.0f} ms apart")
            report.append(f"{course} {len(times)} bells in {(times[-1] - times[0]) / 1000:.1f} s, "
                          f"{min(gaps):.0f}-{max(gaps):.0f} ms apart")
        print("in kitty: " + "; ".join(report))
    finally:
        session.close()


if __name__ == "__main__":
    run_tests([test_every_bell_is_a_ring_of_its_own_in_kitty])
