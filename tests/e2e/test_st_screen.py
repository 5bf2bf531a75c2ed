"""The built program in a real st window on a virtual X server (Debian xvfb,
xdotool, stterm, ImageMagick): what st shows at the first pause and at the
first menu is, pixel for pixel, what it shows when the program runs with
TERM=dumb and so asks the terminal nothing. st does not know some of the
questions and runs them as other commands (one moves the cursor, one turns
underline on); whatever the program asks must leave no trace on the screen.

A screen is taken once it is settled: the program sits in a read of the
terminal (/proc/PID/syscall) with more written than before the key that led
there (its count of written bytes, /proc/PID/io): it reads only for a key
or a number, so it has shown the whole step; then a window title is written to the
terminal behind the program's output, and once st shows that title it has
read everything before it, and once it waits in pselect with no time limit
it has drawn it all (it sets a time limit only while a drawing is due, or
for blinking, which nothing here turns on). A test is skipped only when a
program it needs is missing."""

import os
import platform
import subprocess
import sys
import time

from checks import LOADED, Failure, Skip, check, run_tests
from processes import SYSCALLS, terminal_of, waits_in_read
from x_windows import XSession

BINARY = os.path.abspath(sys.argv[1])


class StWindow(XSession):
    """One st window on a virtual X server of its own, running the program
    with the TERM given (st's own when None)."""

    def __init__(self, term):
        if "pselect6" not in SYSCALLS:
            raise Skip(f"no pselect6 system call number known for {platform.machine()}")
        super().__init__(needed=("st", "import"))
        self.st = None
        pid_file = self.path("pid")
        # The shell's process id is the program's: exec keeps it.
        start = 'echo $$ > "$1.part" && mv "$1.part" "$1" && shift && exec "$@"'
        program = ["env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"]
        if term is not None:
            program.append(f"TERM={term}")
        # A font every Debian with X has; the block cursor st has by default
        # does not blink.
        self.st = subprocess.Popen(
            ["st", "-g", "80x24", "-f", "DejaVu Sans Mono:pixelsize=14", "-e", "sh", "-c", start,
             "sh", pid_file, *program, BINARY], env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.window = self.focus_window_of(self.st.pid)
        self.wait_for(lambda: self.note("pid") is not None, "the program to start")
        self.pid = int(self.note("pid"))
        self.tty = terminal_of(self.pid)
        self.markers = 0
        self.written_before = 0

    def why_it_cannot_come(self):
        return None if self.st.poll() is None else "st ended"

    def written(self):
        try:
            with open(f"/proc/{self.pid}/io") as f:
                for line in f:
                    if line.startswith("wchar:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return -1

    def st_idle(self):
        """st waits for X events or output with no drawing due."""
        try:
            with open(f"/proc/{self.st.pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return False
        return (len(fields) > 5 and fields[0] == str(SYSCALLS["pselect6"])
                and int(fields[5], 16) == 0)

    def grab(self):
        """The window's pixels, as raw RGB."""
        return subprocess.run(["import", "-window", self.window, "-depth", "8", "rgb:-"],
                              env=self.env, check=True, capture_output=True,
                              timeout=LOADED).stdout

    def next_screen(self):
        """The window once the program waits in a read, having written more
        than when last asked, and st has drawn all of it."""
        before = self.written_before
        self.wait_for(lambda: self.written() > before and waits_in_read(self.pid),
                      "the program to show the next step and wait")
        deadline = time.monotonic() + LOADED
        while time.monotonic() < deadline:
            written = self.written()
            self.markers += 1
            title = f"settled {self.markers}"
            # Behind everything the program wrote; it does not show in the
            # window.
            terminal = os.open(self.tty, os.O_WRONLY | os.O_NOCTTY)
            os.write(terminal, f"\x1b]2;{title}\x07".encode())
            os.close(terminal)
            self.wait_for(lambda: self.xdotool("getwindowname", self.window).strip() == title
                          and self.st_idle(), "st to show its new title and draw")
            first, second = self.grab(), self.grab()
            if first == second and self.written() == written and waits_in_read(self.pid):
                self.written_before = written
                return first
        raise Failure("the window did not settle")

    def close(self):
        super().close(self.st)


def screens(term):
    """The window's width and the window at the first pause and at the first
    menu."""
    window = StWindow(term)
    try:
        at_pause = window.next_screen()
        window.xdotool("key", "x")
        at_menu = window.next_screen()
        width = int(window.xdotool("getwindowgeometry", "--shell", window.window)
                    .split("WIDTH=")[1].split()[0])
        return width, at_pause, at_menu
    finally:
        window.close()


def difference(shown, wanted, width):
    """Where two raw RGB screens differ: the count of pixels and their box."""
    pixels = [i // 3 for i in range(0, min(len(shown), len(wanted)), 3)
              if shown[i:i + 3] != wanted[i:i + 3]]
    if not pixels:
        return f"sizes {len(shown)} and {len(wanted)} bytes"
    rows = [p // width for p in pixels]
    columns = [p % width for p in pixels]
    return (f"{len(pixels)} pixels differ, in x {min(columns)}-{max(columns)}, "
            f"y {min(rows)}-{max(rows)}")


def the_questions_leave_no_trace_in_st():
    width, wanted_pause, wanted_menu = screens("dumb")
    _, shown_pause, shown_menu = screens(None)
    check(shown_pause == wanted_pause,
          "at the first pause st shows other than with TERM=dumb: "
          + difference(shown_pause, wanted_pause, width))
    check(shown_menu == wanted_menu,
          "at the first menu st shows other than with TERM=dumb: "
          + difference(shown_menu, wanted_menu, width))


if __name__ == "__main__":
    run_tests([the_questions_leave_no_trace_in_st])
