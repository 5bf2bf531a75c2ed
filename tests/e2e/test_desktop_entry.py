"""The installed menu entry started as a desktop starts it (Debian dex, which
runs an entry with Terminal=true in x-terminal-emulator), with xterm as that
terminal, on a virtual X server (xvfb, xdotool). Keys are pressed through
the X test extension. A whole course plays in the window, and on the last
words of an ending the window stays open, the program waiting for a key,
until one is pressed; the silent end closes the window at once, with no key.

What the window shows is read from xterm's own log of what the program sent
it. x-terminal-emulator is, on a private PATH, a script that notes its
process id and hands the command line dex gave it unchanged to xterm, adding
only the log. A pause is known to wait when the program sits in a read
(/proc/PID/syscall). A test is skipped only when a program it needs is
missing.

    test_desktop_entry.py BUILD_DIR CMAKE"""

import glob
import os
import subprocess
import sys

from checks import check, run_tests
from story_texts import (CLEAR_END, CREATURE_GONE, DISPOSAL_MENU_END, FIRST_MENU_END, FOOD_MENU_END,
                         OPENING_END, THE_END)
from x_windows import XSession

BUILD_DIR, CMAKE = os.path.abspath(sys.argv[1]), sys.argv[2]


TERMINAL = """#!/bin/sh
echo $$ > "{directory}/terminal.part" && mv "{directory}/terminal.part" "{directory}/terminal"
exec xterm -l -lf "{directory}/shown" "$@"
"""


class Desktop(XSession):
    """The program installed under a prefix of its own and its menu entry
    started by dex on a virtual X server."""

    def __init__(self):
        super().__init__(needed=("xterm", "dex"))
        self.dex = None
        prefix = os.path.join(self.directory, "prefix")
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        entries = glob.glob(os.path.join(prefix, "share", "applications", "*.desktop"))
        check(len(entries) == 1, f"installed menu entries: {entries}")
        self.entry = entries[0]
        self.program = os.path.join(prefix, "games", "strange-creature")

        private_bin = os.path.join(self.directory, "bin")
        os.mkdir(private_bin)
        terminal = os.path.join(private_bin, "x-terminal-emulator")
        with open(terminal, "w") as f:
            f.write(TERMINAL.format(directory=self.directory))
        os.chmod(terminal, 0o755)

        # A desktop session's locale; the entry chooses nothing of its own.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
        self.env.update(DISPLAY=self.display, LANG="C.UTF-8",
                        PATH=private_bin + os.pathsep + os.environ["PATH"])
        # -w: dex waits for the terminal, so its end is the window's.
        self.dex = subprocess.Popen(["dex", "-w", self.entry], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.terminal = int(self.wait_for(lambda: self.note("terminal"), "the terminal to start"))
        self.pid = self.wait_for(self.find_program, "the program to start in the terminal")
        self.focus_window_of(self.terminal)

    def shown(self):
        return self.note("shown") or b""

    def find_program(self):
        """The installed program among the terminal's children."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                if parent == self.terminal and os.readlink(f"/proc/{entry}/exe") == self.program:
                    return int(entry)
            except (OSError, ValueError, IndexError):
                continue  # gone meanwhile, or not ours to read
        return None

    def window_open(self):
        return self.dex.poll() is None

    def why_it_cannot_come(self):
        """The window must stay open while the test waits."""
        return None if self.window_open() else "the window closed"

    def closes(self, why):
        self.wait_for(lambda: not self.window_open(), f"the window to close {why}",
                      watched=False)

    def close(self):
        super().close(self.dex)


def on_desktop(test):
    desktop = Desktop()
    try:
        test(desktop)
    finally:
        desktop.close()


def play_to_the_last_words(steps, last_words):
    """Each step: a text after which the program waits, and the keys that
    answer it (a key at a pause, a number and Enter at a menu). Then the
    ending: its last words are shown and the window waits on them for a key,
    and closes once one is pressed."""
    def test(desktop):
        for text, keys in steps:
            desktop.at_pause_after(text)
            desktop.press(*keys)
        desktop.at_pause_after(last_words)
        # The program is blocked in a read of the terminal, which only input
        # ends, and none is typed: so no time is watched here. The window is
        # open and there to be read.
        check(desktop.window_open(), "the terminal ended while the program waits for a key")
        desktop.xdotool("search", "--pid", str(desktop.terminal))
        desktop.press("space")
        desktop.closes("after the key at the last words")
    return test


def the_happy_ending_waits_for_a_key():
    on_desktop(play_to_the_last_words([(OPENING_END, ["space"]),
                                       (FIRST_MENU_END, ["2", "Return"]),
                                       (FOOD_MENU_END, ["1", "Return"])], CLEAR_END))


def the_burning_ending_waits_for_a_key():
    on_desktop(play_to_the_last_words([(OPENING_END, ["space"]),
                                       (FIRST_MENU_END, ["1", "Return"]),
                                       (DISPOSAL_MENU_END, ["1", "Return"]),
                                       (CREATURE_GONE, ["space"])], THE_END))


def the_silent_end_closes_at_once():
    def test(desktop):
        desktop.at_pause_after(OPENING_END)
        desktop.press("space")
        desktop.at_pause_after(FIRST_MENU_END)
        desktop.press("3", "Return")
        # No key is pressed after the answer: the window must close by itself.
        desktop.closes("after an answer that leads nowhere")
    on_desktop(test)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    run_tests([the_happy_ending_waits_for_a_key, the_burning_ending_waits_for_a_key,
               the_silent_end_closes_at_once])
