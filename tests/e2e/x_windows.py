"""Real terminal windows on a virtual X server of the test's own (Debian
xvfb): the server, a scratch directory where what runs in the window leaves
its notes (each written whole: to NAME.part, then renamed), and xdotool to
find the window, focus it and press keys in it through the X test
extension."""

import os
import shutil
import subprocess
import tempfile
import time

from checks import LOADED, Failure, need
from processes import stop_processes, waits_in_read
from waits import wait_for


def xdotool(env, *arguments, seconds=LOADED):
    """Runs xdotool on the X server that `env` names; returns what it
    printed."""
    return subprocess.run(["xdotool", *arguments], env=env, check=True, capture_output=True,
                          text=True, timeout=seconds).stdout


def start_virtual_display():
    """An X server of its own for a real terminal window (Debian xvfb): the
    process, and the DISPLAY that names it once it is ready."""
    ready_read, ready_write = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(ready_write), "-screen", "0", "1024x768x24",
         "-nolisten", "tcp"], pass_fds=(ready_write,), stderr=subprocess.DEVNULL)
    os.close(ready_write)
    with os.fdopen(ready_read) as ready:
        display = ready.readline().strip()
    if display == "":
        stop_processes([xvfb])
        raise Failure("Xvfb did not start")
    return xvfb, ":" + display


class XSession:
    """A virtual X server and a scratch directory for one test's window.
    `needed`: the programs besides Xvfb and xdotool the window needs; the
    test is skipped when one is missing."""

    def __init__(self, needed=()):
        need("Xvfb", "xdotool", *needed)
        self.directory = tempfile.mkdtemp()
        self.xvfb = None
        self.xvfb, self.display = start_virtual_display()
        self.env = dict(os.environ, DISPLAY=self.display)
        # When xdotool last acted: a key pressed takes a while to arrive.
        self.last_action = time.monotonic()

    def xdotool(self, *arguments):
        self.last_action = time.monotonic()
        try:
            return xdotool(self.env, *arguments)
        finally:
            self.last_action = time.monotonic()

    def press(self, *keys):
        self.xdotool("key", "--delay", "50", *keys)

    def focus_window_of(self, pid):
        """Waits for the window of process `pid`, gives it the keyboard and
        returns its id."""
        window = self.xdotool("search", "--sync", "--pid", str(pid)).split()[-1]
        self.xdotool("windowfocus", "--sync", window)
        return window

    def shown(self):
        """What the window's program has shown, for a failure; None when the
        session cannot tell."""
        return None

    def why_it_cannot_come(self):
        """Why nothing awaited can come any more, or None; see wait_for()."""
        return None

    def wait_for(self, condition, what, watched=True):
        """Waits for `condition`, something the window's program brings
        about, and returns its value; fails at once when
        why_it_cannot_come() gives a reason, unless watched=False (a wait
        for the very thing it would report, such as the window closing)."""
        def shown_so_far():
            shown = self.shown()
            return None if shown is None else f"shown: {shown[-200:]!r}"

        return wait_for(condition, what, cannot_come=self.why_it_cannot_come if watched else None,
                        shown=shown_so_far)

    def at_pause_after(self, text):
        """`text` is shown and the program (self.pid) then waits in a read
        of its terminal: a pause, with its questions asked, or a menu."""
        self.wait_for(lambda: text in self.shown(), f"{text.decode()} to be shown")
        self.wait_for(lambda: waits_in_read(self.pid), f"the program to wait after {text.decode()}")

    def path(self, name):
        return os.path.join(self.directory, name)

    def note(self, name):
        """The note `name` as written, or None while there is none."""
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def close(self, *processes):
        """Ends the processes given (None for one never started) and the X
        server, and removes the scratch directory."""
        stop_processes([*processes, self.xvfb], LOADED)
        shutil.rmtree(self.directory, ignore_errors=True)
