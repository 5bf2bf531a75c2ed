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
from processes import stop_processes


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
            return subprocess.run(["xdotool", *arguments], env=self.env, check=True,
                                  capture_output=True, text=True, timeout=LOADED).stdout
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
