"""The built program in a real tmux and a real GNU screen, inside an outer
terminal played on a pseudo-terminal as xterm behaves: it answers the
multiplexer's questions as xterm does and, once asked for modifyOtherKeys,
sends Ctrl+Tab and Ctrl+1 as their reports ("CSI 27 ; 5 ; 9 ~"), before that
as Tab and 1.

In tmux with extended-keys on, the two keys at a pause give what they give in
xterm alone: Ctrl+1 ends no pause, Ctrl+Tab ends this one and the next. With
extended-keys off, and in screen, they stay Tab and 1 as ever. Either way
nothing of the questions or answers shows, and the multiplexer's window is
left as found: its mode, and what it passes on for the same keys afterwards.

    test_multiplexers.py PROGRAM"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from harness import (CREATURE_GONE, FIRST_MENU_END, LOADED, OPENING_END, THE_END, Failure, check,
                     context_switches, has_ended, need, run_tests, waits_in_read)
from terminal_modes import in_line_mode
from waits import wait_for

PROGRAM = sys.argv[1]
# How long a waiting pause must sleep untouched before a key is typed: the
# multiplexer has then passed on its switches and answers.
SETTLED = 0.5


class OuterXterm:
    """The terminal tmux or screen runs in, as xterm answers and types."""

    XTERM_ANSWERS = {
        b"\x1b[c": b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
        b"\x1b[>c": b"\x1b[>41;379;0c",
        b"\x1b[>0c": b"\x1b[>41;379;0c",
        b"\x1b[>q": b"\x1bP>|XTerm(379)\x1b\\",
    }

    def __init__(self, argv, env):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.raw = b""
        self.answered = {}

    def pump(self, seconds=0.0):
        """Reads what the multiplexer draws and answers its questions."""
        end = time.monotonic() + seconds
        while True:
            left = max(end - time.monotonic(), 0)
            if not select.select([self.master], [], [], left)[0]:
                if left == 0:
                    return
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.raw += chunk
            for question, answer in self.XTERM_ANSWERS.items():
                asked = self.raw.count(question)
                while self.answered.get(question, 0) < asked:
                    self.answered[question] = self.answered.get(question, 0) + 1
                    os.write(self.master, answer)

    def modify_other_keys(self):
        # "CSI > 4 ; level m" sets it, "CSI > 4 m" puts it back to 0.
        levels = re.findall(rb"\x1b\[>4(?:;(\d*))?m", self.raw)
        return int(levels[-1] or 0) if levels else 0

    def type(self, *keys):
        self.pump()
        reported = self.modify_other_keys() >= 1
        for key in keys:
            if key == "ctrl+tab":
                os.write(self.master, b"\x1b[27;5;9~" if reported else b"\t")
            elif key == "ctrl+1":
                os.write(self.master, b"\x1b[27;5;49~" if reported else b"1")
            else:
                os.write(self.master, key.encode())

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.master)


# What the window runs: the program between two looks at what the window
# passes on for Ctrl+Tab and its mode, so that both can be compared after it.
SCRIPT = """\
tty > "$D/tty"
stty -g > "$D/mode_before"
echo KEYS-BEFORE; python3 "$D/keys.py" "$D/keys_before"
sh -c 'echo $$ > "$D/pid"; exec "$PROGRAM"'; echo "STATUS $?"
stty -g > "$D/mode_after"
echo KEYS-AFTER; python3 "$D/keys.py" "$D/keys_after"
echo ALL-DONE; exec sleep 600
"""
# Raw bytes until a "q", into a file.
KEYS = """\
import os, sys, termios, tty
mode = termios.tcgetattr(0)
tty.setraw(0)
got = b""
while not got.endswith(b"q"):
    got += os.read(0, 100)
termios.tcsetattr(0, termios.TCSADRAIN, mode)
with open(sys.argv[1], "wb") as f:
    f.write(got)
"""


class Window:
    """The program in tmux or screen inside the outer xterm."""

    def __init__(self, multiplexer, extended_keys="on"):
        self.multiplexer = multiplexer
        self.folder = tempfile.mkdtemp(prefix="multiplexer-")
        with open(os.path.join(self.folder, "keys.py"), "w") as f:
            f.write(KEYS)
        script = os.path.join(self.folder, "run.sh")
        with open(script, "w") as f:
            f.write(SCRIPT)
        env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "STY", "TERMCAP")}
        env.update(TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8", D=self.folder,
                   PROGRAM=PROGRAM)
        self.name = f"strange-creature-{os.getpid()}"
        if multiplexer == "tmux":
            conf = os.path.join(self.folder, "tmux.conf")
            with open(conf, "w") as f:
                # The session ends with its client: a test killed midway leaves
                # no server behind.
                f.write(f"set -g extended-keys {extended_keys}\nset -g status off\n"
                        "set -g escape-time 10\nset -g destroy-unattached on\n")
            self.control = ["tmux", "-L", self.name]
            argv = [*self.control, "-u", "-f", conf, "new-session", "-s", "story", "-x", "80",
                    "-y", "40", "sh " + script]
        else:
            conf = os.path.join(self.folder, "screenrc")
            with open(conf, "w") as f:
                # autodetach off: a hang-up ends screen, as it ends tmux above.
                f.write("startup_message off\nhardstatus off\ndefutf8 on\nautodetach off\n")
            self.control = ["screen", "-S", self.name]
            argv = [*self.control, "-U", "-c", conf, "sh", script]
        self.outer = OuterXterm(argv, env)
        self.env = env

    def text(self):
        """What the window shows now (for screen: everything it drew)."""
        self.outer.pump()
        if self.multiplexer == "tmux":
            result = subprocess.run([*self.control, "capture-pane", "-p", "-t", "story"],
                                    capture_output=True, env=self.env, timeout=LOADED)
            return result.stdout.decode("utf-8", "replace")
        # screen's hardcopy mangles wide characters: what it drew on the
        # outer terminal, without its control sequences, stands in for it.
        drawn = re.sub(rb"\x1b(\[[0-9;?>!]*[ -/]*[@-~]|[()][0-9A-Za-z]|[^\[()])|[\x00-\x1f]",
                       b" ", self.outer.raw)
        return drawn.decode("utf-8", "replace")

    def file(self, name):
        path = os.path.join(self.folder, name)
        return open(path, "rb").read() if os.path.exists(path) else None

    def terminal(self):
        tty = (self.file("tty") or b"").strip()
        return os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK) if tty else None

    def in_line_mode(self):
        """Whether the window's terminal is in line mode; None before the
        window has noted its terminal."""
        fd = self.terminal()
        if fd is None:
            return None
        try:
            return in_line_mode(termios.tcgetattr(fd))
        finally:
            os.close(fd)

    def out_of_line_mode(self):
        return self.in_line_mode() is False

    def unread(self):
        """Bytes the window's terminal holds that no program has read."""
        fd = self.terminal()
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
        finally:
            os.close(fd)

    def pid(self):
        return int(self.file("pid").strip())

    def gone(self):
        return has_ended(self.pid())

    def pause_waits(self):
        """The program sits at a pause with every byte sent to it read."""
        return (self.out_of_line_mode() and waits_in_read(self.pid())
                and self.unread() == 0)

    def wait_until(self, condition, what):
        wait_for(condition, f"{what} in {self.multiplexer}", between=lambda: self.outer.pump(0.05),
                 shown=lambda: f"shown:\n{self.text()}")

    def wakeups(self):
        try:
            return context_switches(self.pid())
        except OSError:
            return None  # gone

    def settled(self):
        """The pause waits, and sleeps untouched for a while: no answer or
        key is on its way through the multiplexer."""
        if not self.pause_waits():
            return False
        before = self.wakeups()
        self.outer.pump(SETTLED)
        return self.wakeups() == before and self.pause_waits()

    def settle_at_pause(self, what):
        self.wait_until(self.settled, what)

    def press_at_pause(self, key, next_text=None):
        """Types `key` at a settled pause: whether it ends the pause, which
        shows `next_text`, or at the last pause ends the program. A key the
        multiplexer drops never wakes the program: the pause goes on."""
        before = self.wakeups()
        self.type(key)
        try:
            self.wait_until(lambda: self.gone() or self.wakeups() != before,
                            f"wake-up for {key}")
        except Failure:
            return False
        ended = lambda: self.gone() or (next_text is not None and self.shows(next_text))
        # Going on, the pause settles again; the text of a pause that ended
        # shows long before the next pause has settled.
        self.wait_until(lambda: ended() or self.settled(), f"the pause's answer to {key}")
        return ended()

    def shows(self, text):
        """Whether the window shows `text`, or a landmark's bytes as text."""
        return (text.decode() if isinstance(text, bytes) else text) in self.text()

    def type(self, *keys):
        self.outer.type(*keys)

    def close(self):
        subprocess.run([*self.control, "kill-server" if self.multiplexer == "tmux" else "-X",
                        *(["quit"] if self.multiplexer == "screen" else [])],
                       capture_output=True, env=self.env, timeout=LOADED)
        self.outer.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def keys_passed_on(window, stage, file_name):
    """What the window passes to a program that asks for nothing, for
    Ctrl+Tab then q."""
    window.wait_until(lambda: window.shows(stage) and window.out_of_line_mode(), stage)
    window.type("ctrl+tab", "q")
    window.wait_until(lambda: window.file(file_name) is not None, f"keys after {stage}")
    return window.file(file_name)


def outcome(multiplexer, key, extended_keys="on"):
    """What `key` at the opening pause does: whether it ends that pause, and
    whether it ends the next one too. Checks on the way that nothing of the
    conversation shows and that the window is left as found."""
    window = Window(multiplexer, extended_keys)
    try:
        before = keys_passed_on(window, "KEYS-BEFORE", "keys_before")
        window.wait_until(lambda: window.shows(OPENING_END), "opening text")
        window.settle_at_pause("opening pause")
        ends_this = window.press_at_pause(key, FIRST_MENU_END)
        if not ends_this:
            check(window.press_at_pause("k", FIRST_MENU_END),
                  f"{multiplexer}: k did not end the opening pause")
        window.wait_until(lambda: window.in_line_mode(), "line mode at the menu")
        window.type("1\r", "1\r")
        window.wait_until(lambda: window.shows(CREATURE_GONE), "the creature's end")
        # The pause after the ending, or, when a held-back code ended that
        # one at once, the last, after the last words.
        window.settle_at_pause("pause after the ending")
        ends_next = window.shows(THE_END)
        if not ends_next:
            check(window.press_at_pause("k", THE_END),
                  f"{multiplexer}: k did not end the pause after the ending")
            window.settle_at_pause("last pause")
        check(window.press_at_pause("k"), f"{multiplexer}: k did not end the last pause")
        window.wait_until(lambda: window.shows("STATUS"), "the program's exit")
        check(window.shows(THE_END), f"{multiplexer}: the end never showed")
        after = keys_passed_on(window, "KEYS-AFTER", "keys_after")
        shown = window.text()
        check("STATUS 0" in shown, f"{multiplexer}: exit status: {shown}")
        # Every answer taken out: no piece of one on the screen.
        for piece in ("[?", "[>", "84;", "83;", "1;2c", "4;2m", "9;5u", "~"):
            check(piece not in shown, f"{multiplexer}: {piece!r} shows:\n{shown}")
        check(window.file("mode_after") == window.file("mode_before"),
              f"{multiplexer}: the window's mode changed")
        check(after == before,
              f"{multiplexer}: passes on {after!r} after the program, {before!r} before")
        return ends_this, ends_next
    finally:
        window.close()


# What the keys do in xterm alone (and on the Windows console): Ctrl+1 ends
# no pause; Ctrl+Tab is a special key, which ends this pause and the next.
EXACT = {"ctrl+1": (False, False), "ctrl+tab": (True, True)}
# What Tab and 1 do: end this pause, no other.
AS_TAB_AND_1 = {"ctrl+1": (True, False), "ctrl+tab": (True, False)}


def test_tmux_with_extended_keys_tells_the_keys_apart():
    need("tmux")
    for key, expected in EXACT.items():
        got = outcome("tmux", key, "on")
        check(got == expected, f"{key} in tmux: {got}, in xterm {expected}")


def test_tmux_without_extended_keys_is_unchanged():
    need("tmux")
    for key, expected in AS_TAB_AND_1.items():
        got = outcome("tmux", key, "off")
        check(got == expected, f"{key} in tmux, extended-keys off: {got}, expected {expected}")


def test_screen_is_unchanged():
    need("screen")
    for key, expected in AS_TAB_AND_1.items():
        got = outcome("screen", key)
        check(got == expected, f"{key} in screen: {got}, expected {expected}")


if __name__ == "__main__":
    run_tests([
        test_tmux_with_extended_keys_tells_the_keys_apart,
        test_tmux_without_extended_keys_is_unchanged,
        test_screen_is_unchanged,
    ])
