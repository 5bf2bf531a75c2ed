"""The story through a real screen reader in a real terminal: Orca listening
to an xfce4-terminal window (VTE, the widget GNOME Terminal and many others
are made of), 80 columns by 20, 24, 28, 32 and 40 rows in turn, on a desktop
of the test's own (desktop.py). The program is started from the shell's prompt as a player
starts it, and one whole course is played with keys typed on the X server: a
key, 2 and Enter, 1 and Enter, a key. Each step's keys are sent only once
Orca has said all of the step before, the program waits for them and the
voice is quiet. Everything Orca says from the command on must be the
story's lines in the order the program wrote them, each typed answer at most
once, and nothing else (no part of the program's questions to the terminal,
no word of its own but the few in a table below); the test fails as soon as
what was said stops matching.

    test_orca_terminal.py PROGRAM
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)

from desktop import NEEDED, Desktop, DesktopFailure  # noqa: E402
from harness import (TEXTS, Failure, golden_text, has_ended,  # noqa: E402
                     input_wait, need, run_tests, terminal_of)

BINARY = os.path.abspath(sys.argv[1])
TITLE = "strange-creature-orca-test"
QUIET = 0.5  # seconds without a word: Orca has said what it had to say

# Where the program waits in the course, after these texts; the course's
# whole output is split there into what each step says.
WAITS_AFTER = ("TEXT_OPENING", "TEXT_FIRST_MENU", "TEXT_FOOD_MENU")


# The window's heights: VTE once lost the encounter's first line, ある日,
# from 24 to 32 rows, when the story started near the top of a new window
# (see ways_to_say).
ROWS = (20, 24, 28, 32, 40)


def course_steps():
    """The keys of each step (xdotool's names), the answer they type, and
    the text the program writes after them."""
    text = golden_text("keep_feed")
    parts = []
    for name in WAITS_AFTER:
        end = TEXTS[name]
        at = text.index(end) + len(end)
        parts.append(text[:at])
        text = text[at:]
    parts.append(text)
    return [
        (None, None, parts[0]),
        (["x"], None, parts[1]),
        (["2", "Return"], "2", parts[2]),
        (["1", "Return"], "1", parts[3]),
        (["q"], None, ""),
    ]


def ways_to_say(answer, text):
    """Each way Orca may rightly say a step: the typed answer, which the
    program echoes, once or not at all, and every line of the text. VTE
    tells of each batch of output it processes by the screen before and
    after it; a batch that starts to scroll the screen (the encounter's
    first line, ある日, written on the rows left blank below the opening) is
    reported as starting as many characters too late as there were blank
    rows below the cursor, and its first line went unsaid. Under VTE the
    program has the terminal take each line as a batch of its own."""
    ways = [comparable(text)]
    if answer:
        ways += [comparable(answer) + way for way in ways]
    return ways


# Signs that Orca says by their English names.
SIGN_NAMES = {"←": "left arrow", "■": "black square"}


def comparable(text):
    """Text as compared: Orca hands on some full-width signs as their ASCII
    forms and others by name, and where it breaks lines and sentences is its
    own business; bells are not words."""
    for sign, name in SIGN_NAMES.items():
        text = text.replace(sign, f" {name} ")
    text = unicodedata.normalize("NFKC", text)
    return re.sub(r"[\s\x00-\x1f]+", "", text)


# Words that are not the story's but may be said, each a whole utterance:
# the shell's prompt as it comes back.
OWN_WORDS = [re.compile(r"^\$$")]


class Terminal:
    """xfce4-terminal on the desktop, with a shell at its prompt; the
    program, once started, by its process id and terminal."""

    def __init__(self, desktop, rows):
        self.desktop = desktop
        self.dir = tempfile.mkdtemp(prefix="strange-creature-orca-terminal-")
        # The command the player types: the program under its own name, after
        # it notes its process id (exec keeps it).
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        self.pid_file = os.path.join(self.dir, "pid")
        command = os.path.join(bin_dir, "strange-creature")
        with open(command, "w") as f:
            f.write(f'#!/bin/sh\necho $$ > {self.pid_file}.part\n'
                    f'mv {self.pid_file}.part {self.pid_file}\nexec {BINARY}\n')
        os.chmod(command, 0o755)
        env = dict(desktop.env, PATH=bin_dir + ":" + desktop.env["PATH"], PS1="$ ",
                   SHELL="/bin/sh")
        env.pop("ENV", None)
        self.process = desktop.start(
            ["xfce4-terminal", "--disable-server", f"--geometry=80x{rows}", "--hide-menubar",
             "--hide-toolbar", "--hide-scrollbar", f"--title={TITLE}", "-x", "/bin/sh"],
            env=env, stderr=subprocess.DEVNULL)
        self.pid = None
        self.tty = None

    def focus(self):
        self.desktop.xdotool("search", "--sync", "--onlyvisible", "--name", TITLE,
                             "windowfocus", "--sync")

    def started(self):
        """The program's process id once it has started."""
        if self.pid is None and os.path.exists(self.pid_file):
            with open(self.pid_file) as f:
                self.pid = int(f.read())
            self.tty = os.open(terminal_of(self.pid), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            self.device = os.fstat(self.tty).st_rdev
        return self.pid

    def gone(self):
        return has_ended(self.pid)

    def waits(self):
        """Whether the program waits for the player: asleep for its terminal
        with no key on its way to it."""
        return (input_wait(self.pid, self.device) is not None
                and not select.select([self.tty], [], [], 0)[0])

    def close(self):
        if self.tty is not None:
            os.close(self.tty)
        shutil.rmtree(self.dir, ignore_errors=True)


def test_a_whole_course_in_xfce4_terminal():
    need(*NEEDED, "xfce4-terminal")
    failed = []
    for rows in ROWS:
        try:
            heard = a_whole_course_heard(rows)
            print(f"heard at {rows} rows: " + " | ".join(heard))
        except Failure as e:
            failed.append(f"at {rows} rows: {e}")
            print(f"FAILED at {rows} rows: {e}")
    if failed:
        raise Failure("; ".join(failed))


def a_whole_course_heard(rows):
    """A whole course in a window of `rows` rows; what Orca said of it."""
    desktop = Desktop()
    terminal = None
    try:
        terminal = Terminal(desktop, rows)
        terminal.focus()
        # Orca names the window as it takes it in hand, or reads the shell's
        # prompt if the terminal has the focus by then.
        prompt_said = lambda: any(u.strip() == "$" for u in desktop.spoken())  # noqa: E731
        desktop.wait_for(lambda: prompt_said() or any(u.endswith(" frame.") for u in desktop.spoken()),
                         "Orca to notice the terminal window")
        desktop.silence(QUIET)
        if not prompt_said():
            # The prompt came before the terminal had Orca's attention: a new
            # one is read.
            desktop.xdotool("key", "Return")
            desktop.wait_for(prompt_said, "Orca to read the shell's prompt")
            desktop.silence(QUIET)
        print("before the command: " + " | ".join(desktop.spoken()))
        desktop.xdotool("type", "--delay", "50", "strange-creature")
        desktop.silence(QUIET)
        start = len(desktop.spoken())
        heard = []
        expected = [""]  # every way what was said so far may read
        for keys, answer, text in course_steps():
            if keys is None:
                desktop.xdotool("key", "Return")
                desktop.wait_for(terminal.started, "the program to start")
            else:
                desktop.xdotool("key", "--delay", "50", *keys)
            expected = [e + way for e in expected for way in ways_to_say(answer, text)]

            def story_heard():
                said = [u for u in desktop.spoken()[start:]
                        if not any(w.match(u.strip()) for w in OWN_WORDS)]
                heard[:] = said
                return comparable("".join(said))

            what = f"Orca to say {text.strip().splitlines()[-1] if text.strip() else 'nothing'}"
            try:
                desktop.wait_for(lambda: story_heard() in expected, what,
                                 lambda: any(e.startswith(story_heard()) for e in expected))
            except DesktopFailure as e:
                raise Failure(f"{e}; Orca said: {' | '.join(heard)}")
            if keys == ["q"]:
                desktop.wait_for(terminal.gone, "the program to end")
            else:
                desktop.wait_for(terminal.waits, "the program to wait for the player",
                                 lambda: not terminal.gone())
            desktop.silence(QUIET)
            if story_heard() not in expected:
                raise Failure(f"Orca said more: {' | '.join(heard)}")
        return heard
    finally:
        if terminal is not None:
            terminal.close()
        desktop.stop()


if __name__ == "__main__":
    run_tests([test_a_whole_course_in_xfce4_terminal])
