"""The built program in real kitty, xterm and rxvt-unicode windows on a
virtual X server (Debian xvfb, xdotool, kitty, xterm, rxvt-unicode), keys
pressed through the X test extension at its pauses. Keys that kitty and xterm
tell apart only with exact key reports give their table outcome, a menu is
answered from the keyboard, and the terminal's keyboard mode, asked of the
terminal itself, is the same after the run, after a signal and while the
program is stopped as before it. Closing the window at a pause ends the
program. In all three, a line typed ahead (before the program starts, or in
one burst at a pause) ends the pause with its first key and answers the menu
with the rest, whatever the terminal answers to the program's questions.

Inside the window a small job shell runs the program as its foreground job,
standard output to a file, and asks the terminal its keyboard mode before,
while stopped and after. A pause is known to wait for a key when the program
sits in a read of the terminal (/proc/PID/syscall): by then it has asked its
questions and turned the reports on. A test is skipped only when a program it
needs is missing."""

import os
import select
import signal
import subprocess
import sys
import time

from checks import Failure, Skip, check, run_tests
from courses import golden
from processes import WaitWatch, input_wait, waits_in_read
from story_texts import CLEAR_END, FIRST_MENU_END, FOOD_MENU_END, OPENING_END, THE_END
from waits import wait_for
from x_windows import XSession

BINARY = os.path.abspath(sys.argv[1])

# How long a terminal may take at most to turn a key pressed through X into
# bytes for the program, on a busy machine. Four seconds proved too short
# with two suites at a time beside other builds (a wait failed once and
# passed on its own), so the margin is well above that; a wait that cannot
# end still fails in about eleven seconds, not at LOADED. See
# Window.waits_for_keys().
KEYS_ON_THEIR_WAY = 10  # seconds

KITTY = ["kitty", "--config", "NONE", "-o", "clear_all_shortcuts=yes"]
TERMINALS = {
    # name: command (the job shell is appended), environment, and a special
    # key that only exact reports tell from a plain one: Ctrl with the
    # keypad's + in kitty; in xterm, which sends the keypad's keys as they
    # are even so, Alt+Backspace (otherwise DEL with the eighth bit set).
    "kitty": (KITTY, {"LIBGL_ALWAYS_SOFTWARE": "1"}, "ctrl+KP_Add"),
    "xterm": (["xterm", "-e"], {}, "alt+BackSpace"),
    # Never switched to exact reports (it answers only the device
    # attributes); F1 is a special key there as anywhere.
    "rxvt-unicode": (["urxvt", "-e"], {}, "F1"),
}
# The terminals whose exact reports the program switches on.
EXACT_REPORTS = ("kitty", "xterm")

JOB_SHELL = r"""
import fcntl, os, re, select, signal, sys, termios, time, tty
directory, binary, typed_ahead = sys.argv[1], sys.argv[2], int(sys.argv[3])

def note(name, data):
    path = os.path.join(directory, name)
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.rename(path + ".part", path)

def keyboard_mode():
    # kitty's keyboard flags and xterm's modifyOtherKeys level as the
    # terminal reports them, ended by its device attributes.
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    os.write(1, b"\x1b[?u\x1b[?4m\x1b[c")
    got = b""
    deadline = time.monotonic() + 30
    while not re.search(rb"\x1b\[\?[0-9;]*c", got) and time.monotonic() < deadline:
        if select.select([0], [], [], 0.1)[0]:
            got += os.read(0, 256)
    termios.tcsetattr(0, termios.TCSANOW, saved)
    return got

note("tty", os.ttyname(0).encode())
note("before", keyboard_mode())
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    if typed_ahead:
        # Keys typed while the program starts: the terminal as a shell leaves
        # it for a command (whole lines, echoed) until that many bytes wait
        # in it, and only then the program.
        note("typing", b"")
        while True:
            queued = fcntl.ioctl(0, termios.FIONREAD, b"\0\0\0\0")
            if int.from_bytes(queued, sys.byteorder) >= typed_ahead:
                break
            time.sleep(0.02)
    out = os.open(os.path.join(directory, "out"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    os.dup2(out, 1)
    os.close(out)
    os.environ["LANG"] = os.environ["LC_ALL"] = "C.UTF-8"
    os.execv(binary, [binary])
try:
    os.setpgid(pid, pid)
except OSError:
    pass
try:
    os.tcsetpgrp(0, pid)
except OSError:
    pass
note("pid", str(pid).encode())
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.tcsetpgrp(0, os.getpgrp())
        note("stopped", keyboard_mode())
        go_on = os.path.join(directory, "continue")
        while not os.path.exists(go_on):
            time.sleep(0.02)
        os.remove(go_on)
        os.tcsetpgrp(0, pid)
        os.kill(-pid, signal.SIGCONT)
        continue
    break
os.tcsetpgrp(0, os.getpgrp())
code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
note("after", keyboard_mode())
note("status", str(code).encode())
"""


class Window(XSession):
    """One terminal window on a virtual X server of its own, running the
    program under the job shell."""

    def __init__(self, name, typed_ahead=0):
        """typed_ahead: the program starts only once that many bytes typed
        ahead wait in the terminal."""
        command, environment, self.special_key = TERMINALS[name]
        super().__init__(needed=(command[0],))
        self.terminal = None
        self.tty = None
        self.env.update(environment)
        self.terminal = subprocess.Popen(
            command + [sys.executable, "-c", JOB_SHELL, self.directory, BINARY, str(typed_ahead)],
            env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.last_action = time.monotonic()
        self.before = self.file("before")
        self.pid = int(self.file("pid"))
        # The program's terminal, open here to see what waits in its input.
        self.tty = os.open(self.file("tty"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.device = os.fstat(self.tty).st_rdev
        self.wait_seen = None  # a wait for keys, and when it was first seen
        self.watch = WaitWatch(lambda: (self.pid,), self.waits_with_no_key_on_its_way)
        self.focus_window_of(self.terminal.pid)

    def file(self, name):
        """The job shell's note `name`, waiting for it."""
        wait_for(lambda: self.note(name) is not None, f"{name} from the job shell",
                 shown=lambda: f"shown so far: {self.shown()!r}")
        return self.note(name)

    def shown(self):
        return self.note("out") or b""

    def waits_for_a_key(self):
        """In a read of the terminal: a pause, with its questions asked."""
        return waits_in_read(self.pid)

    def waits_for_keys(self):
        """What the program waits for, when it sits waiting for keys with
        none on their way, so that nothing it does can be waited for until a
        key is pressed. None otherwise."""
        return self.watch.waits_for_keys()

    def waits_with_no_key_on_its_way(self, pid):
        """Unlike a pseudo-terminal of the test's own, keys pressed here
        pass through the X server and the terminal, and nothing tells when
        those have handed them on: the program must be seen in one unbroken
        wait, with nothing in its terminal's input, from KEYS_ON_THEIR_WAY
        after the last key press for a further second."""
        now = time.monotonic()
        wait = input_wait(pid, self.device)
        # A poll hands on whatever the terminal has written to the line
        # discipline: keys that end the wait wake the program.
        if wait is None or select.select([self.tty], [], [], 0)[0]:
            self.wait_seen = None
            return None
        if self.wait_seen is None or self.wait_seen[0] != wait:
            self.wait_seen = (wait, now)
            return None
        # One unbroken wait since it was first seen: it counts from when no
        # key can still be on its way.
        if now - max(self.wait_seen[1], self.last_action + KEYS_ON_THEIR_WAY) < 1:
            return None
        return (f"process {pid} {wait[0]}, {now - self.last_action:.1f} s after the last "
                f"key press, with nothing in its terminal's input")

    def why_it_cannot_come(self):
        """Only keys end the program's wait for keys. A wait that more than
        keys may end (the terminal closing) is watched=False."""
        return self.waits_for_keys()

    def close(self):
        super().close(self.terminal)
        if self.tty is not None:
            os.close(self.tty)


def in_window(name, test, typed_ahead=0):
    window = Window(name, typed_ahead)
    try:
        test(window)
    finally:
        window.close()


def keyboard_mode_check(window, answer, when):
    check(answer == window.before,
          f"keyboard mode {when}: {answer!r}, before the run: {window.before!r}")


def course_ended_well(window, course):
    """The run ended with status 0, wrote exactly `course`, and left the
    keyboard mode as it found it."""
    check(window.file("status") == b"0", f"exit status {window.file('status')!r}")
    check(window.shown() == golden(course), f"the course differs from {course}")
    keyboard_mode_check(window, window.file("after"), "after the run")


def keys_give_their_outcomes(window):
    window.at_pause_after(OPENING_END)
    # Ignored by the table (Ctrl+1, Ctrl+3, Ctrl+;) or no key press at all
    # (Shift alone): the pause goes on. Had one ended it, the keys after it
    # would go into the menu's line and the course would differ.
    window.press("ctrl+1", "ctrl+3", "ctrl+semicolon", "Shift_L")
    # Ctrl+Tab: a special key, so the pause after the ending passes at once.
    window.press("ctrl+Tab")
    window.wait_for(lambda: FIRST_MENU_END in window.shown(),
                    "the first menu")
    window.press("1", "Return", "1", "Return")
    window.at_pause_after(THE_END)
    window.press("a")
    course_ended_well(window, "burn")


def a_stop_gives_the_mode_back_until_fg(window):
    window.at_pause_after(OPENING_END)
    os.kill(window.pid, signal.SIGTSTP)
    keyboard_mode_check(window, window.file("stopped"), "while stopped")
    with open(window.path("continue"), "w"):
        pass
    window.wait_for(window.waits_for_a_key, "the pause after fg")
    # A special key, whose second half ends the one pause of the happy
    # ending at once.
    window.press(window.special_key)
    window.wait_for(lambda: FIRST_MENU_END in window.shown(),
                    "the first menu")
    window.press("2", "Return", "1", "Return")
    course_ended_well(window, "keep_feed")


def sigterm_at_a_pause_gives_the_mode_back(window):
    window.at_pause_after(OPENING_END)
    os.kill(window.pid, signal.SIGTERM)
    check(window.file("status") == b"143", f"exit status {window.file('status')!r}")
    keyboard_mode_check(window, window.file("after"), "after SIGTERM")


def closing_the_window_at_a_pause_ends_the_program(window):
    window.at_pause_after(OPENING_END)
    window.terminal.terminate()
    window.wait_for(lambda: not os.path.exists(f"/proc/{window.pid}"), "the program to end",
                    watched=False)


def the_line_answered_the_menu(window):
    """After x, 2, Return typed ahead at the opening pause: the x ended it
    and the 2 answered the first menu, so the food menu waits. Had the 2 been
    lost, the program would sit in a read at the first menu with no key on
    its way, and the wait fails then. A read alone says nothing: on a busy
    machine the 2 and Return may still be in the X server or the terminal
    while the program already reads for a number."""
    window.wait_for(lambda: FOOD_MENU_END in window.shown(),
                    "the 2 typed ahead to answer the first menu")
    window.wait_for(window.waits_for_a_key, "the food menu to wait for a number")
    window.press("1", "Return")
    window.at_pause_after(CLEAR_END)
    window.press("a")
    course_ended_well(window, "keep_feed")


def a_line_typed_before_the_start_answers_the_menu(window):
    window.file("typing")
    window.press("x", "2", "Return")
    the_line_answered_the_menu(window)


def a_line_typed_in_a_burst_at_a_pause_answers_the_menu(window):
    window.at_pause_after(OPENING_END)
    # A millisecond apart, as a paste or a script sends them: all three
    # reach the terminal while the pause is still switching its reports off.
    window.xdotool("key", "--delay", "1", "x", "2", "Return")
    the_line_answered_the_menu(window)


def for_each_terminal(check_run, names=EXACT_REPORTS, typed_ahead=0):
    def run():
        skipped = []
        failed = []
        # Every terminal, so that a failure names all the terminals it
        # happens in.
        for name in names:
            try:
                in_window(name, check_run, typed_ahead)
            except Skip as e:
                skipped.append((name, e))
            except Failure as e:
                failed.append(f"{name}: {e}")
        if failed:
            raise Failure("; ".join(failed))
        if skipped:
            raise Skip("; ".join(f"{name}: {e}" for name, e in skipped),
                       [package for _, e in skipped for package in e.packages])
    run.__name__ = check_run.__name__
    return run


if __name__ == "__main__":
    run_tests([for_each_terminal(test) for test in (
        keys_give_their_outcomes,
        a_stop_gives_the_mode_back_until_fg,
        sigterm_at_a_pause_gives_the_mode_back,
        closing_the_window_at_a_pause_ends_the_program,
    )] + [
        # x, 2 and Return: three bytes in the terminal's queue.
        for_each_terminal(a_line_typed_before_the_start_answers_the_menu, TERMINALS,
                          typed_ahead=3),
        for_each_terminal(a_line_typed_in_a_burst_at_a_pause_answers_the_menu, TERMINALS),
    ])
