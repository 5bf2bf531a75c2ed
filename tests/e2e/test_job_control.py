"""The built program under a real interactive bash on a pseudo-terminal, with
job control on: started in the background and brought back with fg, stopped
from outside at a pause and brought back, run under nohup, and left without
any shell to continue it. Each pause waits for its key, typed answers are
echoed, and the terminal's mode after the run is the mode before it."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios

from checks import QUIET, check, need, run_tests
from processes import process_state
from pty_job import (DEVICE_ATTRIBUTES, DEVICE_ATTRIBUTES_QUESTION, KITTY_ANSWER, KITTY_OFF,
                     KITTY_ON, TerminalSide, become_session_of_terminal)
from story_texts import CLEAR_END, CREATURE_GONE, FIRST_MENU_END, OPENING_END, THE_END
from waits import wait_for

BUILT = os.path.abspath(sys.argv[1])

PROMPT = b"JOBTEST$ "


class Bash(TerminalSide):
    """An interactive bash, session leader of a new terminal."""

    def __init__(self, workdir, program=None):
        need("bash")
        # The program the tests run from this shell, by its path.
        self.program = program
        super().__init__()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "LC_ALL": "C.UTF-8", "TERM": "xterm", "PS1": PROMPT.decode(), "HOME": workdir}

        self.shell = subprocess.Popen(
            ["bash", "--norc", "--noprofile", "-i"], stdin=self.slave, stdout=self.slave,
            stderr=self.slave, env=env, cwd=workdir, preexec_fn=become_session_of_terminal)
        self.expect(PROMPT)
        # No bracketed paste or other line-editor frills in the way of the
        # text the test looks for.
        self.command("bind 'set enable-bracketed-paste off' 2>/dev/null; set +o history")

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
        found = wait_for(lambda: pattern.search(self.output, mark), "stty's output",
                         between=lambda: self.read_for(0.05),
                         shown=lambda: f"got {self.output[mark:]!r}")
        self.matched = found.end()
        self.expect(PROMPT)
        return found.group(1)

    def programs(self):
        return find_programs(self.program) if self.program else ()

    def close(self):
        try:
            self.shell.kill()
        except ProcessLookupError:
            pass
        self.shell.wait()
        for fd in (self.master, self.slave):
            os.close(fd)


def find_programs(binary):
    """The process ids of the running copies of `binary`. A copy that has
    ended and waits to be reaped does not count. Any process on the machine
    may end while it is looked at."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or process_state(entry) in ("Z", "gone"):
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if f.read().split(b"\0")[0] == binary.encode():
                    found.append(int(entry))
        except OSError:
            continue
    return found


def find_program(binary):
    """The process id of a running copy of `binary`, or None."""
    found = find_programs(binary)
    return found[0] if found else None


def program_pid(bash, binary):
    return wait_for(lambda: find_program(binary), "the program to start",
                    between=lambda: bash.read_for(0.02))


def with_bash(test):
    """Runs `test(bash, binary, workdir)` with a copy of the program of its
    own, so that its process is told apart from other tests' runs."""
    def run():
        with tempfile.TemporaryDirectory() as workdir:
            binary = os.path.join(workdir, "strange-creature")
            shutil.copy(BUILT, binary)
            bash = Bash(workdir, binary)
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
    1 typed and echoed, two more pauses, back at the prompt. What the shell
    showed on the way to the pause is no key's reply."""
    bash.settle()
    check(bash.quiet_for(), f"the opening pause did not wait: {bash.quiet_broken_by!r}")
    bash.send(b"k")
    bash.expect(FIRST_MENU_END)
    bash.wait_until(lambda: not bash.in_single_key_mode(), "line mode for the answer")
    bash.send(b"1\n")
    # The answer shows as it is typed: echo is on for number entry.
    bash.expect(b"1\r\n")
    bash.send(b"1\n")
    bash.expect(CREATURE_GONE)
    bash.wait_until(bash.in_single_key_mode, "the pause after the ending")
    check(bash.quiet_for(), "the pause after the ending did not wait")
    bash.send(b"k")
    bash.expect(THE_END)
    bash.wait_until(bash.in_single_key_mode, "the last pause")
    check(bash.quiet_for(), "the last pause did not wait")
    bash.send(b"k")
    shown = bash.expect(PROMPT)
    check(shown.startswith(b"\r\n"), f"the prompt is not on a line of its own: {shown!r}")


@with_bash
def test_started_in_the_background_then_fg(bash, binary, workdir):
    before = bash.terminal_mode()
    bash.send(binary.encode() + b" &\n")
    bash.expect(OPENING_END)
    pid = program_pid(bash, binary)
    wait_for(lambda: process_state(pid) == "T", "the background pause to stop the job",
             between=lambda: bash.read_for(0.05))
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


def at_pause_in_the_foreground(bash, binary, what):
    """Waits for a pause to take the terminal; a program that stops itself
    as if it were in the background fails at once."""
    pid = program_pid(bash, binary)
    bash.wait_until(lambda: bash.in_single_key_mode() or process_state(pid) == "T", what)
    check(process_state(pid) != "T", f"{what}: the program stopped in the foreground")


@with_bash
def test_in_the_foreground_without_leading_its_process_group(bash, binary, workdir):
    # A later member of a pipeline, or a command of a script: the job's
    # process group is led by another process, and still the story is in
    # the foreground, so its pauses take the keys.
    bash.send(f"printf '2\\n1\\n' | {binary}\n".encode())
    bash.expect(OPENING_END)
    at_pause_in_the_foreground(bash, binary, "the opening pause in a pipeline")
    bash.send(b"k")
    bash.expect(CLEAR_END)
    at_pause_in_the_foreground(bash, binary, "the last pause in a pipeline")
    bash.send(b"k")
    bash.expect(PROMPT)

    bash.send(f"sh -c '{binary}; echo WRAPPER DONE'\n".encode())
    bash.expect(OPENING_END)
    at_pause_in_the_foreground(bash, binary, "the opening pause under sh -c")
    bash.send(b"k")
    bash.expect(FIRST_MENU_END)
    bash.send(b"3\n")
    bash.expect(b"WRAPPER DONE")
    bash.expect(PROMPT)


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

    for text_before_pause in (OPENING_END + b"\n\n\n\n", CREATURE_GONE + b"\n", THE_END):
        bash.wait_until(lambda: shown().endswith(text_before_pause) and bash.in_single_key_mode(),
                        f"the pause after {text_before_pause!r}")
        length = len(shown())
        # Watched as quiet_for() watches the terminal.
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
    # group: an orphan that nothing can bring to the foreground. The program
    # starts only once the subshell is gone: until then the subshell's group
    # is the foreground job, and a pause reached in time would rightly take
    # the terminal. Then with the stop signals ignored, from a job of this
    # shell.
    orphan = ("( subshell=$BASHPID; sh -c 'while kill -0 $0 2>/dev/null; do sleep 0.01; done; "
              "exec {}' $subshell & )")
    for start in (orphan, "( trap '' TTIN TTOU; exec {} ) &"):
        bash.matched = len(bash.output)
        bash.send(start.format(binary).encode() + b"\n")
        bash.expect(THE_END)

        def stopped():
            pid = find_program(binary)
            return "it stopped" if pid is not None and process_state(pid) == "T" else None

        wait_for(lambda: find_program(binary) is None, f"{start}: the program to end",
                 cannot_come=stopped, between=lambda: bash.read_for(0.05))
        check(bash.terminal_mode() == before, f"{start}: terminal mode changed by the run")


def stopped_at_a_pause_then_bg(bash, binary, stop):
    """Stopped by `stop` at the opening pause with kitty's reports on, sent
    on with bg: its read stops it again, and it writes and switches nothing
    from the background. fg brings the pause back, reports and all."""
    before = bash.terminal_mode()
    start = len(bash.raw)
    bash.send(binary.encode() + b"\n")
    bash.expect(OPENING_END)
    asked = bash.wait_for_raw(DEVICE_ATTRIBUTES_QUESTION, start)
    bash.send(KITTY_ANSWER + DEVICE_ATTRIBUTES)
    bash.wait_for_raw(KITTY_ON + DEVICE_ATTRIBUTES_QUESTION, asked)
    bash.send(DEVICE_ATTRIBUTES)
    bash.wait_until(bash.in_single_key_mode, "the opening pause")
    pid = program_pid(bash, binary)
    os.kill(pid, stop)
    bash.expect(b"Stopped")
    bash.expect(PROMPT)
    at_prompt = bash.mode()
    stopped = len(bash.raw)
    bash.send(b"bg\n")
    bash.expect(PROMPT)
    bash.wait_until(lambda: process_state(pid) == "T", "the stop of the background read")
    bash.shown_so_far()
    check(bash.mode() == at_prompt,
          f"after {stop.name} and bg the story changed the shell's mode from the background")
    written = bash.raw[stopped:]
    for sequence in (DEVICE_ATTRIBUTES_QUESTION, KITTY_ON, KITTY_OFF):
        check(sequence not in written,
              f"after {stop.name} and bg the story wrote {sequence!r}: {written!r}")
    bash.send(b"fg\n")
    if stop == signal.SIGTSTP:
        # The stop turned the reports off; fg turns them on again.
        again = bash.wait_for_raw(KITTY_ON + DEVICE_ATTRIBUTES_QUESTION, stopped)
        bash.send(DEVICE_ATTRIBUTES)
    else:
        # Nothing could turn them off at a SIGSTOP: they are still on.
        again = stopped
    bash.wait_until(bash.in_single_key_mode, "the pause after fg")
    bash.send(b"\x1b[120u")
    off = bash.wait_for_raw(KITTY_OFF + DEVICE_ATTRIBUTES_QUESTION, again)
    check(bash.raw[stopped:off].count(KITTY_ON) == (stop == signal.SIGTSTP),
          f"after {stop.name}: reports switched on {bash.raw[stopped:off].count(KITTY_ON)} times")
    bash.send(DEVICE_ATTRIBUTES)
    bash.expect(FIRST_MENU_END)
    bash.wait_until(lambda: not bash.in_single_key_mode(), "line mode for the answer")
    bash.send(b"3\n")
    bash.expect(PROMPT)
    check(bash.terminal_mode() == before, f"terminal mode changed by the run ({stop.name})")


@with_bash
def test_stopped_at_a_pause_then_bg_it_touches_nothing_until_fg(bash, binary, workdir):
    for stop in (signal.SIGTSTP, signal.SIGSTOP):
        stopped_at_a_pause_then_bg(bash, binary, stop)


def reads_the_terminal(bash, pid, what):
    # With every key sent taken in: an answer still on its way when the stop
    # comes would be the shell's to read.
    bash.wait_until(lambda: bash.waits_with_every_key_taken(pid) is not None, what)


@with_bash
def test_ctrl_z_at_a_menu_then_fg_the_answer_is_echoed_and_editable(bash, binary, workdir):
    # The menu is no pause: the stop and fg are the shell's alone, and the
    # answer is typed in the line mode the shell gives back.
    before = bash.terminal_mode()
    bash.send(binary.encode() + b"\n")
    bash.expect(OPENING_END)
    bash.wait_until(bash.in_single_key_mode, "the opening pause")
    bash.send(b"k")
    bash.expect(FIRST_MENU_END)
    pid = program_pid(bash, binary)
    reads_the_terminal(bash, pid, "the first menu's read")
    bash.send(b"\x1a")  # Ctrl+Z
    bash.expect(b"Stopped")
    bash.expect(PROMPT)
    bash.send(b"fg\n")
    bash.expect(binary.encode() + b"\r\n")  # fg names the job it brings back
    reads_the_terminal(bash, pid, "the first menu's read after fg")
    check(not bash.in_single_key_mode(), "after fg the menu reads in single-key mode")
    # 9, Backspace (the erase character), 1, Enter: each key shows as typed,
    # the 9 is taken back, and 1 answers the menu.
    bash.send(b"9")
    bash.expect(b"9")
    bash.send(bytes([bash.mode()[6][termios.VERASE][0]]) + b"1\n")
    bash.expect(b"\x08 \x081\r\n")
    bash.send(b"1\n")
    bash.expect(CREATURE_GONE)
    bash.wait_until(bash.in_single_key_mode, "the pause after the ending")
    bash.send(b"k")
    bash.expect(THE_END)
    bash.wait_until(bash.in_single_key_mode, "the last pause")
    bash.send(b"k")
    bash.expect(PROMPT)
    check(bash.terminal_mode() == before, "terminal mode changed by the run")


def kitty_reports_on(bash, after):
    """Answers as kitty the questions asked or the switch made since
    `after` in all the program wrote; where the switch on ends."""
    on = bash.wait_for_raw(KITTY_ON + DEVICE_ATTRIBUTES_QUESTION, after)
    bash.send(DEVICE_ATTRIBUTES)
    return on


@with_bash
def test_stopped_twice_at_one_pause_the_reports_go_off_each_time(bash, binary, workdir):
    start = len(bash.raw)
    bash.send(binary.encode() + b"\n")
    bash.expect(OPENING_END)
    asked = bash.wait_for_raw(DEVICE_ATTRIBUTES_QUESTION, start)
    bash.send(KITTY_ANSWER + DEVICE_ATTRIBUTES)
    on = kitty_reports_on(bash, asked)
    pid = program_pid(bash, binary)
    for stop in ("first", "second"):
        reads_the_terminal(bash, pid, f"the pause's read before the {stop} stop")
        os.kill(pid, signal.SIGTSTP)
        bash.expect(b"Stopped")
        bash.expect(PROMPT)
        # Each stop turns the reports off before the shell takes the
        # terminal back: its prompt gets plain keys.
        written = bash.raw[start:]
        check(written.count(KITTY_OFF) == written.count(KITTY_ON),
              f"at the prompt after the {stop} stop the reports are on: {written[-80:]!r}")
        bash.send(b"fg\n")
        on = kitty_reports_on(bash, on)
    reads_the_terminal(bash, pid, "the pause's read after the last fg")
    bash.send(b"\x1b[120u")
    bash.wait_for_raw(KITTY_OFF + DEVICE_ATTRIBUTES_QUESTION, on)
    bash.send(DEVICE_ATTRIBUTES)
    bash.expect(FIRST_MENU_END)
    bash.send(b"3\n")
    bash.expect(PROMPT)

if __name__ == "__main__":
    run_tests([
        test_started_in_the_background_then_fg,
        test_stopped_from_outside_at_a_pause_then_fg,
        test_in_the_foreground_without_leading_its_process_group,
        test_under_nohup_the_pauses_still_wait,
        test_no_shell_to_continue_it_the_pauses_pass,
        test_stopped_at_a_pause_then_bg_it_touches_nothing_until_fg,
        test_ctrl_z_at_a_menu_then_fg_the_answer_is_echoed_and_editable,
        test_stopped_twice_at_one_pause_the_reports_go_off_each_time,
    ])
