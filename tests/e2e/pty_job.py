"""The program as a shell's foreground job on a pseudo-terminal of the
test's own: a small job shell runs it in a process group of its own, as
under job control; the test types keys on the master side as a terminal
sends them, reads what is shown there, and waits for what the program
does, failing at once when it can no longer come."""

import contextlib
import fcntl
import itertools
import os
import select
import signal
import subprocess
import sys
import termios
import time

from checks import LOADED, QUIET, WAIT_CHECK, Failure, check
from processes import WaitWatch, input_wait, process_state
from terminal_modes import in_single_key_mode
from waits import wait_for


def read_terminal(master, seconds):
    """What a terminal's master side gives in the next `seconds`, or until the
    terminal is gone."""
    got = b""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return got
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            return got
        try:
            chunk = os.read(master, 4096)
        except OSError:
            return got
        if not chunk:
            return got
        got += chunk


# At its first pause the program asks the terminal, once, whether it can
# report keys exactly. A terminal shows nothing for these questions, so they
# are no part of the text a test looks for.
KEY_REPORT_QUERIES = (b"\x1b7", b"\x1b[?u", b"\x1b[?4m", b"\x1b8", b"\x1b[c")


# A terminal that reports keys exactly, as kitty answers the questions; and
# what the program sends it around each pause.
DEVICE_ATTRIBUTES = b"\x1b[?62;22c"
DEVICE_ATTRIBUTES_QUESTION = b"\x1b[c"
KITTY_ANSWER = b"\x1b[?0u"
KITTY_ON, KITTY_OFF = b"\x1b[>9u", b"\x1b[<u"


def without_queries(shown):
    for query in KEY_REPORT_QUERIES:
        shown = shown.replace(query, b"")
    return shown


def readable(shown):
    """Bytes shown on a terminal, as text where they are UTF-8."""
    try:
        return repr(shown.decode())
    except UnicodeDecodeError:
        return repr(shown)


JOB_SHELL = r"""
import os, sys, termios
# Stands in for an interactive shell: session leader of the terminal, it runs
# the program as a foreground job in a process group of its own (so that the
# program can be stopped and continued as under job control), reports its
# process id on descriptor 3 and exits with its status.
binary, report, lang = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# Then redirections, as a shell would make them: "N-" closes descriptor N,
# "N>path" and "N<path" open path on it for writing or reading.
redirections = sys.argv[4:]
pid = os.fork()
if pid == 0:
    import signal
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.close(report)
    for r in redirections:
        fd = int(r[0])
        if r[1] == "-":
            os.close(fd)
        else:
            flags = os.O_WRONLY if r[1] == ">" else os.O_RDONLY
            opened = os.open(r[2:], flags)
            os.dup2(opened, fd)
            os.close(opened)
    # The program's locale is set only here: in a Shift_JIS locale this
    # script itself would not read right (0x5C is the yen sign there).
    os.environ["LANG"] = os.environ["LC_ALL"] = lang
    os.execv(binary, [binary])
try:
    os.setpgid(pid, pid)  # as shells do, against the race with the child's own call
except OSError:
    pass  # the child has exec'd already, in its own group
import signal
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
try:
    os.tcsetpgrp(0, pid)
except OSError:
    pass  # the child made itself the foreground, or is gone already
os.write(report, str(pid).encode() + b"\n")
os.close(report)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED | os.WCONTINUED)
    if os.WIFEXITED(status):
        sys.exit(os.WEXITSTATUS(status))
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
"""


def become_session_of_terminal():
    """In the child about to run a shell or the program: session leader of
    the terminal on its standard input, with the signals of a terminal at
    their defaults. A test started in the background of a script inherits
    Ctrl+C and Ctrl+\\ ignored, which no terminal job has."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    for signal_number in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM,
                          signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
        signal.signal(signal_number, signal.SIG_DFL)


class TerminalSide:
    """The master side of a pseudo-terminal: what was shown on it, and how
    far the test has looked. The slave side stays open here too, to read the
    terminal's mode and to write markers behind the program's output.

    `programs`: a function giving the processes on the terminal whose waits
    for keys the test can see (none when not given; a subclass that starts
    them says which). `wait_check`: how often a wait looks at them."""

    def __init__(self, programs=None, wait_check=WAIT_CHECK):
        self.master, self.slave = os.openpty()
        self.mode_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.raw = b""  # everything the program wrote, questions included
        self.matched = 0  # where the last expect() match ended
        self.sent_at = -1  # where the output stood when keys were last sent
        self.markers = itertools.count()
        self.terminal = os.fstat(self.slave).st_rdev
        self.programs_on_it = programs
        self.watch = WaitWatch(self.programs, self.waits_with_every_key_taken, wait_check)
        self.link = None  # a link between the test and the terminal, if any

    def send(self, keys):
        # Whatever was shown before the keys is no reply to them: it is read
        # first, so that quiet_for() counts what comes after them.
        self.shown_so_far()
        self.sent_at = len(self.output)
        os.write(self.master, keys)

    def settle(self):
        """Takes everything shown up to now as seen: a later quiet_for()
        counts only what comes after it."""
        self.shown_so_far()
        self.matched = len(self.output)

    def read_for(self, seconds):
        """Everything shown in the next `seconds`."""
        got = read_terminal(self.master, seconds)
        self.raw += got
        got = without_queries(got)
        self.output += got
        return got

    def expect(self, wanted, seconds=LOADED):
        """Reads until `wanted` has been shown after the last match; returns
        what came from there up to it."""
        start = self.matched
        deadline = time.monotonic() + seconds
        while wanted not in self.output[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"waited for {wanted!r}, got {self.output[start:][-300:]!r}")
            if self.ended():
                # Nothing more can come once all it wrote has been read.
                self.shown_so_far()
                if wanted not in self.output[start:]:
                    raise Failure(f"ended without showing {wanted!r}, "
                                  f"got {self.output[start:][-300:]!r}")
                break
            waiting = self.waits_for_keys()
            if waiting and wanted not in self.output[start:]:
                raise Failure(f"waited for {readable(wanted)}, but {waiting}: "
                              f"got {readable(self.output[start:][-300:])}")
            self.read_for(min(left, 0.1))
        self.matched = self.output.index(wanted, start) + len(wanted)
        return self.output[start:self.matched]

    def ended(self):
        """Whether whatever writes to the terminal has ended; never, here."""
        return False

    def wait_for_raw(self, wanted, after=0):
        """Reads until `wanted` has been written somewhere after `after` in
        all the program wrote, questions included; returns where it ends."""
        wait_for(lambda: wanted in self.raw[after:], repr(wanted), cannot_come=self.waits_for_keys,
                 between=lambda: self.read_for(0.05),
                 shown=lambda: f"got {readable(self.raw[after:])}")
        return self.raw.index(wanted, after) + len(wanted)

    def wait_until(self, condition, what="condition", seconds=LOADED):
        """Waits for `condition`, something the program brings about."""
        wait_for(condition, what, cannot_come=self.nothing_more_can_come,
                 between=lambda: self.read_for(0.01), seconds=seconds)

    def nothing_more_can_come(self):
        """Why nothing more can change on the terminal until the test acts,
        or None: whatever writes to it has ended and all it wrote has been
        read, or the program waits for keys."""
        if self.ended():
            self.shown_so_far()
            return "it ended"
        return self.waits_for_keys()

    def programs(self):
        """The processes on this terminal whose waits for keys a test can
        see."""
        return self.programs_on_it() if self.programs_on_it else ()

    def waits_for_keys(self):
        """What the program waits for, when it sits waiting for keys or a
        line the test has not typed, with every key typed so far taken in
        and all it wrote read: nothing more can be shown until the test types,
        and a test waiting for more fails at once instead of at its limit.
        None otherwise."""
        return self.watch.waits_for_keys()

    def waits_with_every_key_taken(self, pid):
        """What process `pid` waits for, when it sits waiting for input from
        this terminal with every key typed so far taken in and all it wrote
        read; None otherwise."""
        first = input_wait(pid, self.terminal)
        if first is None or self.bytes_in_flight():
            return None
        # Keys the test typed may still be on their way to the line
        # discipline: a poll of the slave side hands them over before it
        # answers (the kernel flushes the terminal's buffer for it). Keys
        # that end the program's read wake it, and its wait below is
        # another one.
        if select.select([self.slave], [], [], 0)[0]:
            return None
        # Everything it wrote before the first look, which is all it
        # wrote if it has not run since.
        self.shown_so_far()
        if input_wait(pid, self.terminal) != first or self.bytes_in_flight():
            return None
        return f"process {pid} {first[0]}, with every key typed taken in and all it wrote read"

    def bytes_in_flight(self):
        """Whether bytes are on their way between the test and the terminal
        outside the kernel's sight: only on a link between them."""
        return self.link is not None and self.link.bytes_in_flight()

    def through_link(self, link, master):
        """From now on the test's end of the terminal is `master`, the far
        end of `link`: what the test sends and reads crosses the link, and
        keys and answers held on it will still wake the program, so a wait
        for keys is no reason to fail while any are."""
        self.link = link
        self.master = master

    def hang_up(self):
        """Closes the test's end of the terminal, as a terminal window that
        is closed does: the program's side reads the end of file."""
        os.close(self.master)
        self.master = -1

    def mode(self):
        return termios.tcgetattr(self.slave)

    def in_single_key_mode(self):
        return in_single_key_mode(self.mode())

    def shown_so_far(self):
        """Reads everything written to the terminal up to now. The kernel
        hands a program's output to the master side a moment later, longer on
        a busy machine; a marker written to the slave side now comes out
        behind all of it, so once the marker is read nothing older is still
        on its way. The marker is taken out again."""
        marker = f"<marker {os.getpid()} {next(self.markers)}>".encode()
        start = len(self.output)
        self.write_behind_output(marker)
        deadline = time.monotonic() + LOADED
        while marker not in self.output[start:]:
            check(time.monotonic() < deadline, "the terminal gave nothing back")
            self.read_for(0.1)
        at = self.output.index(marker, start)
        self.output = self.output[:at] + self.output[at + len(marker):]
        self.raw = self.raw.replace(marker, b"", 1)

    def write_behind_output(self, marker):
        """Writes `marker` to the slave side without blocking. A write there
        waits while the terminal's output is stopped, as Ctrl+S stops it
        where flow control is on, and nothing the program writes can show
        then either: that fails the test at once rather than at its limit.
        The write goes through a description of its own, so that the
        program's descriptors, which may share the slave's, stay blocking."""
        writer = os.open(os.ttyname(self.slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            deadline = time.monotonic() + LOADED
            while True:
                try:
                    os.write(writer, marker)
                    return
                except BlockingIOError:
                    pass
                # A full buffer empties as the master side is read; a stopped
                # output does not, however long it is read.
                if not self.read_for(0.1) and not select.select([self.master], [], [], 0)[0]:
                    try:
                        os.write(writer, marker)
                        return
                    except BlockingIOError:
                        raise Failure("the terminal's output is stopped (flow control, as "
                                      "after Ctrl+S): nothing written to it can show")
                check(time.monotonic() < deadline, "the terminal took nothing more")
        finally:
            os.close(writer)

    def quiet_for(self, seconds=QUIET):
        """True when nothing new is shown up to `seconds` after everything
        written before the call has been read. After keys sent since the
        last match or settle(), new is whatever came after the keys: a reply
        that was already on its way when the call began counts against it.
        Otherwise new is what comes after the call. Only for a program that
        is waiting already: a pause that does not wait goes on as soon as it
        has read what is there, in a few milliseconds, so QUIET seconds of
        silence say it waits; a slow machine can only make this miss such a
        fault, never fail a program that waits."""
        keys_since_match = self.sent_at >= self.matched
        self.shown_so_far()
        since = self.sent_at if keys_since_match else len(self.output)
        self.read_for(seconds)
        self.quiet_broken_by = self.output[since:]
        self.matched = len(self.output)
        return self.quiet_broken_by == b""


class TerminalJob(TerminalSide):
    """The program on a pseudo-terminal: write keys as the terminal sends
    them, read what it shows."""

    def __init__(self, binary, lang="C.UTF-8", redirections=(), ignored_signals=(), term="xterm",
                 typed_ahead=b"", erase=None):
        super().__init__()
        if erase is not None:
            # The terminal's erase character, as `stty erase` sets it.
            mode = termios.tcgetattr(self.slave)
            mode[6][termios.VERASE] = erase
            termios.tcsetattr(self.slave, termios.TCSANOW, mode)
            self.mode_before = termios.tcgetattr(self.slave)
        report_read, report_write = os.pipe()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "LC_ALL": "C.UTF-8"}
        if term is not None:  # None: no TERM at all, as under env -i
            env["TERM"] = term
        # Typed before the program starts, as at a shell that is still busy:
        # the keys wait in the terminal, in its line mode.
        os.write(self.master, typed_ahead)

        def become_terminal_session():
            become_session_of_terminal()
            # Ignored as nohup ignores them: the program inherits that.
            for signal_number in ignored_signals:
                signal.signal(signal_number, signal.SIG_IGN)

        self.errors_read, errors_write = os.pipe()
        self.shell = subprocess.Popen(
            [sys.executable, "-c", JOB_SHELL, binary, str(report_write), lang, *redirections],
            stdin=self.slave, stdout=self.slave, stderr=errors_write, env=env,
            preexec_fn=become_terminal_session, pass_fds=(report_write,))
        os.close(report_write)
        os.close(errors_write)
        with os.fdopen(report_read) as report:
            self.pid = int(report.readline())

    def ended(self):
        return self.shell.poll() is not None

    def process_state(self):
        return process_state(self.pid)

    def programs(self):
        return (self.pid,) if self.shell.poll() is None else ()

    def time_asleep(self):
        """A clock of the time the program spends neither running nor waiting
        to run, by the scheduler's count: its waits for input and for time to
        pass. Only differences mean anything."""
        with open(f"/proc/{self.pid}/schedstat") as f:
            running, waiting, _ = (int(n) for n in f.read().split())
        return time.monotonic() - (running + waiting) / 1e9

    def finish(self, seconds=LOADED):
        """Waits for the program to end; returns the job shell's status
        (the program's exit status, or 128 + the signal that ended it)."""
        deadline = time.monotonic() + seconds
        while self.shell.poll() is None:
            if time.monotonic() > deadline:
                self.kill()
                raise Failure("the program did not end")
            waiting = self.waits_for_keys()
            if waiting and self.shell.poll() is None:
                self.kill()
                raise Failure(f"the program did not end: {waiting}")
            self.read_for(0.05)
        self.shown_so_far()
        return self.shell.returncode

    def errors(self):
        os.set_blocking(self.errors_read, False)
        try:
            return os.read(self.errors_read, 4096)
        except BlockingIOError:
            return b""

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.shell.wait()

    def close(self):
        if self.shell.poll() is None:
            self.kill()
        for fd in (self.master, self.slave, self.errors_read):
            try:
                os.close(fd)
            except OSError:
                pass


@contextlib.contextmanager
def terminal_job(binary, redirections=(), lang="C.UTF-8", ignored_signals=(), term="xterm",
                 typed_ahead=b"", erase=None):
    """The program on a new terminal for the length of a `with` block: after
    the block it must have written nothing to standard error, and the
    terminal is closed whatever happened."""
    job = TerminalJob(binary, lang=lang, redirections=redirections,
                      ignored_signals=ignored_signals, term=term, typed_ahead=typed_ahead,
                      erase=erase)
    try:
        yield job
        check(job.errors() == b"", "wrote to standard error")
    finally:
        job.close()
