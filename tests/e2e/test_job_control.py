"""The built program under a real interactive bash on a pseudo-terminal, with
job control on: started in the background and brought back with fg, stopped
from outside at a pause and brought back, run under nohup, and left without
any shell to continue it. Each pause waits for its key, typed answers are
echoed, and the terminal's mode after the run is the mode before it."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

from harness import Failure, Skip, check, read_terminal, run_tests, without_queries

BUILT = os.path.abspath(sys.argv[1])

OPENING_END = "ノンフィクションです。".encode()
FIRST_MENU_END = "2・・・飼う".encode()
GONE = "きっと死んだのでしょう。".encode()
THE_END = "お・わ・り".encode()
PROMPT = b"JOBTEST$ "

QUIET = 0.4  # long enough to see that a pause is still waiting
LOADED = 15  # seconds: generous for a shared, busy machine


class Bash:
    """An interactive bash, session leader of a new terminal."""

    def __init__(self, workdir):
        if shutil.which("bash") is None:
            raise Skip("bash is not installed")
        self.master, self.slave = os.openpty()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "LC_ALL": "C.UTF-8", "TERM": "xterm", "PS1": PROMPT.decode(), "HOME": workdir}

        def become_terminal_session():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.shell = subprocess.Popen(
            ["bash", "--norc", "--noprofile", "-i"], stdin=self.slave, stdout=self.slave,
            stderr=self.slave, env=env, cwd=workdir, preexec_fn=become_terminal_session)
        self.output = b""
        self.matched = 0
        self.expect(PROMPT)
        # No bracketed paste or other line-editor frills in the way of the
        # text the test looks for.
        self.command("bind 'set enable-bracketed-paste off' 2>/dev/null; set +o history")

    def send(self, data):
        os.write(self.master, data)

    def read_for(self, seconds):
        got = without_queries(read_terminal(self.master, seconds))
        self.output += got
        return got

    def expect(self, wanted, seconds=LOADED):
        start = self.matched
        deadline = time.monotonic() + seconds
        while wanted not in self.output[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"waited for {wanted!r}, got {self.output[start:][-300:]!r}")
            self.read_for(min(left, 0.1))
        self.matched = self.output.index(wanted, start) + len(wanted)
        return self.output[start:self.matched]

    def quiet_for(self, seconds):
        """Nothing new shown in the next `seconds`. What was shown before the
        call (and may still wait in the terminal) does not count."""
        self.read_for(0.05)
        mark = len(self.output)
        self.read_for(seconds)
        self.quiet_broken_by = self.output[mark:]
        self.matched = len(self.output)
        return self.quiet_broken_by.strip(b"\r\n") == b""

    def command(self, line):
        """Runs a command line to its end; returns what it printed."""
        self.send(line.encode() + b"\n")
        shown = self.expect(PROMPT)
        return shown

    def terminal_mode(self):
        """The mode a program run from the shell finds, as stty reports it.
        A prompt still on its way from an earlier command is no answer."""
        mark = len(self.output)
        self.send(b"stty -g\n")
        pattern = re.compile(rb"\n([0-9a-f]+(?::[0-9a-f]+){10,})\r\n")
        deadline = time.monotonic() + LOADED
        while not (found := pattern.search(self.output, mark)):
            check(time.monotonic() < deadline, f"no stty output in {self.output[mark:]!r}")
            self.read_for(0.05)
        self.matched = found.end()
        self.expect(PROMPT)
        return found.group(1)

    def mode_now(self):
        return termios.tcgetattr(self.slave)

    def in_single_key_mode(self):
        lflag = self.mode_now()[3]
        return not (lflag & (termios.ICANON | termios.ECHO | termios.ISIG))

    def wait_until(self, condition, what, seconds=LOADED):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for " + what)
            self.read_for(0.02)

    def close(self):
        try:
            self.shell.kill()
        except ProcessLookupError:
            pass
        self.shell.wait()
        for fd in (self.master, self.slave):
            os.close(fd)


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return "gone"


def find_program(binary):
    """The process id of a running copy of `binary`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if f.read().split(b"\0")[0] == binary.encode():
                    return int(entry)
        except OSError:
            continue
    return None


def program_pid(bash, binary, seconds=LOADED):
    deadline = time.monotonic() + seconds
    while (pid := find_program(binary)) is None:
        check(time.monotonic() < deadline, "the program did not start")
        bash.read_for(0.02)
    return pid


def with_bash(test):
    """Runs `test(bash, binary, workdir)` with a copy of the program of its
    own, so that its process is told apart from other tests' runs."""
    def run():
        with tempfile.TemporaryDirectory() as workdir:
            binary = os.path.join(workdir, "strange-creature")
            shutil.copy(BUILT, binary)
            bash = Bash(workdir)
            try:
                test(bash, binary, workdir)
            finally:
                if (pid := find_program(binary)) is not None:
                    os.kill(pid, signal.SIGKILL)
                bash.close()
    run.__name__ = test.__name__
    return run


def play_through_burn_ending(bash):
    """From the opening pause, held in the foreground: one key, answers 1 and
    1 typed and echoed, two more pauses, back at the prompt."""
    check(bash.quiet_for(QUIET), f"the opening pause did not wait: {bash.quiet_broken_by!r}")
    bash.send(b"k")
    bash.expect(FIRST_MENU_END)
    bash.wait_until(lambda: not bash.in_single_key_mode(), "line mode for the answer")
    bash.send(b"1\n")
    # The answer shows as it is typed: echo is on for number entry.
    bash.expect(b"1\r\n")
    bash.send(b"1\n")
    bash.expect(GONE)
    bash.wait_until(bash.in_single_key_mode, "the pause after the ending")
    check(bash.quiet_for(QUIET), "the pause after the ending did not wait")
    bash.send(b"k")
    bash.expect(THE_END)
    bash.wait_until(bash.in_single_key_mode, "the last pause")
    check(bash.quiet_for(QUIET), "the last pause did not wait")
    bash.send(b"k")
    shown = bash.expect(PROMPT)
    check(shown.startswith(b"\r\n"), f"the prompt is not on a line of its own: {shown!r}")


@with_bash
def test_started_in_the_background_then_fg(bash, binary, workdir):
    before = bash.terminal_mode()
    bash.send(binary.encode() + b" &\n")
    bash.expect(OPENING_END)
    pid = program_pid(bash, binary)
    deadline = time.monotonic() + LOADED
    while process_state(pid) != "T":
        check(time.monotonic() < deadline, "the background pause did not stop the job")
        bash.read_for(0.05)
    check(not bash.in_single_key_mode(), "the background job took the terminal")
    bash.send(b"fg\n")
    bash.wait_until(bash.in_single_key_mode, "the pause to take the terminal after fg")
    play_through_burn_ending(bash)
    check(bash.terminal_mode() == before, "terminal mode changed by the run")


@with_bash
def test_stopped_from_outside_at_a_pause_then_fg(bash, binary, workdir):
    before = bash.terminal_mode()
    for stop in (signal.SIGTSTP, signal.SIGSTOP):
        bash.send(binary.encode() + b"\n")
        bash.expect(OPENING_END)
        bash.wait_until(bash.in_single_key_mode, "the opening pause")
        pid = program_pid(bash, binary)
        os.kill(pid, stop)
        bash.expect(b"Stopped")
        bash.expect(PROMPT)
        check(bash.terminal_mode() == before,
              f"the shell got the terminal back in another mode after {stop.name}")
        bash.send(b"fg\n")
        bash.wait_until(bash.in_single_key_mode, f"the pause to come back after {stop.name}")
        play_through_burn_ending(bash)
        check(bash.terminal_mode() == before, f"terminal mode changed by the run ({stop.name})")


@with_bash
def test_under_nohup_the_pauses_still_wait(bash, binary, workdir):
    before = bash.terminal_mode()
    # nohup takes standard input away and sends the texts to nohup.out,
    # which is written out before each pause; the pauses still read the
    # terminal. Without answers the story takes its start values: the wrap
    # ending, with two pauses after it.
    bash.send(b"nohup " + binary.encode() + b"\n")
    written = os.path.join(workdir, "nohup.out")

    def shown():
        try:
            with open(written, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    for text_before_pause in (OPENING_END + b"\n\n\n\n", GONE + b"\n", THE_END):
        bash.wait_until(lambda: shown().endswith(text_before_pause) and bash.in_single_key_mode(),
                        f"the pause after {text_before_pause!r}")
        length = len(shown())
        bash.read_for(QUIET)
        check(len(shown()) == length and bash.in_single_key_mode(),
              f"the pause after {text_before_pause!r} did not wait")
        bash.send(b"k")
    bash.expect(PROMPT)
    check(shown().endswith(THE_END), f"nohup.out does not hold the whole story: {shown()[-60:]!r}")
    check(bash.terminal_mode() == before, "terminal mode changed by the run")


@with_bash
def test_no_shell_to_continue_it_the_pauses_pass(bash, binary, workdir):
    before = bash.terminal_mode()
    # The subshell exits at once, leaving the program alone in its process
    # group: an orphan that nothing can bring to the foreground. Then with
    # the stop signals ignored, from a job of this shell.
    for start in ("( {} & )", "( trap '' TTIN TTOU; exec {} ) &"):
        bash.matched = len(bash.output)
        bash.send(start.format(binary).encode() + b"\n")
        bash.expect(THE_END)
        deadline = time.monotonic() + LOADED
        while (pid := find_program(binary)) is not None and process_state(pid) != "Z":
            check(process_state(pid) != "T", f"{start}: the program stopped")
            check(time.monotonic() < deadline, f"{start}: the program did not end")
            bash.read_for(0.05)
        check(bash.terminal_mode() == before, f"{start}: terminal mode changed by the run")


if __name__ == "__main__":
    run_tests([
        test_started_in_the_background_then_fg,
        test_stopped_from_outside_at_a_pause_then_fg,
        test_under_nohup_the_pauses_still_wait,
        test_no_shell_to_continue_it_the_pauses_pass,
    ])
