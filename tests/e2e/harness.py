"""Shared pieces of the end-to-end tests: the expected output of each course,
running the program with no controlling terminal, and running it as the
foreground job of a pseudo-terminal, the way a shell runs it."""

import contextlib
import heapq
import itertools
import os
import platform
import re
import select
import signal
import socket
import stat
import subprocess
import sys
import termios
import threading
import time
import fcntl

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")

# Answers that lead to each course, and the file holding its whole output.
COURSES = {
    "keep_feed": b"2\n1\n",
    "keep_yuck": b"2\n2\n",
    "burn": b"1\n1\n",
    "wrap": b"1\n2\n",
    "silent": b"3\n",
}


def golden(course, encoding="utf-8"):
    with open(os.path.join(GOLDEN, course + ".txt"), encoding="utf-8", newline="") as f:
        return f.read().encode(encoding)


def golden_text(course):
    with open(os.path.join(GOLDEN, course + ".txt"), encoding="utf-8", newline="") as f:
        return f.read()


def locale_exists(name):
    out = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    wanted = name.lower().replace("-", "")
    return any(line.lower().replace("-", "") == wanted for line in out.split())


def skip_without_locale(name, charmap):
    """For a test that needs a Japanese locale made by `localedef -i ja_JP -f
    <charmap> <name>`: skips it when the locale is missing, unless CI asks for
    every locale."""
    if locale_exists(name):
        return
    if os.environ.get("STRANGE_CREATURE_REQUIRE_LOCALES"):
        raise Failure(f"locale {name} is missing")
    raise Skip(f"locale {name} is missing; make it with localedef -i ja_JP -f {charmap} {name}")


def run_without_terminal(binary, stdin_bytes, env_lang="C.UTF-8", timeout=20):
    """Standard input from a file, output to a pipe, in a session of its own
    so that there is no controlling terminal to pause on."""
    import tempfile
    with tempfile.TemporaryFile() as stdin_file:
        stdin_file.write(stdin_bytes)
        stdin_file.seek(0)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": env_lang, "LC_ALL": env_lang}
        return subprocess.run([binary], stdin=stdin_file, capture_output=True, env=env,
                              start_new_session=True, timeout=timeout)


# Upper bounds for waits: reached only when something hangs, also on two
# cores shared with other builds and a CPU-bound load.
LOADED = 60  # seconds
# How long a check that something does not happen watches; see quiet_for().
QUIET = 0.4  # seconds
# How often a wait looks whether the program waits for keys the test has not
# typed; see TerminalSide.waits_for_keys().
WAIT_CHECK = 0.25  # seconds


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


# The system calls a process can wait for input in, by their numbers
# (/proc/PID/syscall), and for poll and select where their time limit is.
SYSCALLS = {
    "x86_64": {"read": 0, "poll": 7, "select": 23, "pselect6": 270, "ppoll": 271},
    "aarch64": {"read": 63, "pselect6": 72, "ppoll": 73},
}.get(platform.machine(), {})
# The system call in which a pause waits for a key: read(2), by its number.
READ_SYSCALL = str(SYSCALLS["read"]) if "read" in SYSCALLS else None


def waits_in_read(pid):
    """Whether the process sits in a read (/proc/PID/syscall): at a pause,
    once it has asked the terminal all it asks."""
    if READ_SYSCALL is None:
        raise Skip(f"no read system call number known for {platform.machine()}")
    try:
        with open(f"/proc/{pid}/syscall") as f:
            return f.read().split()[0] == READ_SYSCALL
    except (OSError, IndexError):
        return False


def process_state(pid):
    """A process's state by /proc/PID/stat: S asleep, R running, T stopped,
    Z ended and not yet reaped; "gone" once there is no such process. One
    that ends between the open and the read fails the read with
    ProcessLookupError: it is gone too."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return "gone"
    return fields[0] if fields else "gone"


def controlling_terminal(pid):
    """The device number of a process's controlling terminal, 0 for none."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[4])
    except (OSError, IndexError, ValueError):
        return 0


DEV_TTY = os.makedev(5, 0)


def is_terminal(pid, fd, terminal):
    """Whether descriptor `fd` of process `pid` is the terminal with device
    number `terminal`: opened by its name, or as /dev/tty, which is the
    process's controlling terminal."""
    try:
        status = os.stat(f"/proc/{pid}/fd/{fd}")
    except OSError:
        return False
    if not stat.S_ISCHR(status.st_mode):
        return False
    return status.st_rdev == terminal or (status.st_rdev == DEV_TTY
                                          and controlling_terminal(pid) == terminal)


def nothing_but_the_terminal_can_wake(pid, terminal):
    """Whether, of all the process's descriptors, only the terminal can keep
    a poll or select waiting: every other one is a regular file or
    /dev/null, which are always ready."""
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in descriptors:
        try:
            status = os.stat(f"/proc/{pid}/fd/{fd}")
        except OSError:
            return False
        if stat.S_ISREG(status.st_mode) or is_terminal(pid, fd, terminal):
            continue
        if stat.S_ISCHR(status.st_mode) and status.st_rdev == os.makedev(1, 3):  # /dev/null
            continue
        return False
    return True


def context_switches(pid):
    with open(f"/proc/{pid}/status") as f:
        return tuple(int(line.split()[1]) for line in f if "ctxt_switches" in line)


def input_wait(pid, terminal):
    """How process `pid` waits for input from the terminal with device number
    `terminal`: asleep in a read of it, or in a poll or select without a time
    limit that nothing else can end. None when it does not: it runs, waits
    for something else, or waits only a while, as for a terminal's answer.
    Two equal results of this are one unbroken wait: the process has not run
    in between, since its count of context switches is part of it."""
    names = {number: name for name, number in SYSCALLS.items()}
    try:
        switches = context_switches(pid)
        state = process_state(pid)
        with open(f"/proc/{pid}/syscall") as f:
            call = f.read().split()
        if context_switches(pid) != switches:
            return None
    except OSError:
        return None
    # "running", or -1 for a process asleep outside any system call.
    if state != "S" or len(call) < 7 or not call[0].isdigit():
        return None
    name = names.get(int(call[0]))
    arguments = [int(argument, 16) for argument in call[1:7]]
    if name == "read":
        if not is_terminal(pid, arguments[0], terminal):
            return None
        what = f"reads its terminal (descriptor {arguments[0]})"
    else:
        # No time limit: poll's is negative, ppoll's, select's and
        # pselect6's a null pointer.
        unlimited = {"poll": arguments[2] & 0x80000000 != 0, "ppoll": arguments[2] == 0,
                     "select": arguments[4] == 0, "pselect6": arguments[4] == 0}.get(name)
        if not unlimited or not nothing_but_the_terminal_can_wake(pid, terminal):
            return None
        what = f"waits in {name} for its terminal, without a time limit"
    return what, switches, tuple(call)


def readable(shown):
    """Bytes shown on a terminal, as text where they are UTF-8."""
    try:
        return repr(shown.decode())
    except UnicodeDecodeError:
        return repr(shown)


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def read_at_least(pipe, size, seconds=LOADED):
    """Reads `size` bytes, failing if they do not come in time (a program
    that waits with its question still in a buffer never sends them)."""
    got = b""
    deadline = time.monotonic() + seconds
    fd = pipe.fileno()
    while len(got) < size:
        left = deadline - time.monotonic()
        ready, _, _ = select.select([fd], [], [], max(left, 0))
        if not ready:
            raise Failure(f"only {len(got)} of {size} bytes arrived in {seconds} s")
        chunk = os.read(fd, size - len(got))
        if not chunk:
            break
        got += chunk
    return got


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


def stop_processes(processes, seconds=LOADED):
    """Terminates each process still running (None stands for one never
    started), and kills one that does not end in time."""
    for process in processes:
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


# Set by the mutation pass, which needs one failure and no more: the
# suite stops at its first failed test instead of running the rest.
FIRST_FAILURE_ENDS = os.environ.get("STRANGE_CREATURE_FIRST_FAILURE_ENDS") == "1"


def run_tests(tests):
    """Runs each test function; prints a line per test and a closing count."""
    failed = 0
    skipped = 0
    not_run = 0
    for test in tests:
        if failed and FIRST_FAILURE_ENDS:
            not_run += 1
            print("not run " + test.__name__)
            continue
        try:
            test()
            print("ok      " + test.__name__)
        except Skip as e:
            skipped += 1
            print("skip    " + test.__name__ + ": " + str(e))
        except Failure as e:
            failed += 1
            print("FAILED  " + test.__name__ + ": " + str(e))
        except Exception as e:  # a crash in a test is a failed test, with its reason
            failed += 1
            print("FAILED  " + test.__name__ + ": " + type(e).__name__ + ": " + str(e))
    passed = len(tests) - failed - skipped - not_run
    print(f"{passed} passed, {failed} failed, {skipped} skipped"
          + (f", {not_run} not run" if not_run else ""))
    sys.exit(1 if failed else 0)


# --- The program as a shell's foreground job on a pseudo-terminal ---------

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
    terminal's mode and to write markers behind the program's output."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.mode_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.raw = b""  # everything the program wrote, questions included
        self.matched = 0  # where the last expect() match ended
        self.sent_at = -1  # where the output stood when keys were last sent
        self.markers = itertools.count()
        self.terminal = os.fstat(self.slave).st_rdev
        self.next_wait_check = 0.0
        self.wait_check = WAIT_CHECK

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
        deadline = time.monotonic() + LOADED
        while wanted not in self.raw[after:]:
            check(time.monotonic() < deadline,
                  f"waited for {wanted!r}, got {self.raw[after:]!r}")
            waiting = self.waits_for_keys()
            check(not waiting or wanted in self.raw[after:],
                  f"waited for {wanted!r}, but {waiting}: got {readable(self.raw[after:])}")
            self.read_for(0.05)
        return self.raw.index(wanted, after) + len(wanted)

    def wait_until(self, condition, what="condition", seconds=LOADED):
        """Waits for `condition`, something the program brings about."""
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for " + what)
            if self.ended():
                # Nothing changes once all it wrote has been read.
                self.shown_so_far()
                if not condition():
                    raise Failure(f"ended before {what}")
            waiting = self.waits_for_keys()
            if waiting and not condition():
                raise Failure(f"waited for {what}, but {waiting}")
            self.read_for(0.01)

    def programs(self):
        """The processes on this terminal whose waits for keys a test can
        see; none here."""
        return ()

    def waits_for_keys(self):
        """What the program waits for, when it sits waiting for keys or a
        line the test has not typed, with every key typed so far taken in
        and all it wrote read: nothing more can be shown until the test types,
        and a test waiting for more fails at once instead of at its limit.
        None otherwise. Looks at most every WAIT_CHECK seconds."""
        now = time.monotonic()
        if now < self.next_wait_check:
            return None
        self.next_wait_check = now + self.wait_check
        for pid in self.programs():
            waiting = self.waits_with_every_key_taken(pid)
            if waiting:
                return waiting
        return None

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
        outside the kernel's sight; never, with nothing in between."""
        return False

    def mode(self):
        return termios.tcgetattr(self.slave)

    def in_single_key_mode(self):
        lflag = self.mode()[3]
        return not (lflag & (termios.ICANON | termios.ECHO | termios.ISIG))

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


# --- A slow link to a scripted terminal ------------------------------------

class SlowLink:
    """A link that delays every byte by `delay` seconds each way, as ssh to a
    far host does, between a job's terminal and a terminal at the far end
    that answers the questions as xterm does: its modifyOtherKeys level, then
    its device attributes (kitty's question it does not know). The test sits
    at the far end: for the length of a `with` block the job's master side
    is the far end of the link, so that what it sends and reads crosses it."""

    QUESTIONS = re.compile(rb"\x1b\[\?4m|\x1b\[c")
    XTERM_ANSWERS = {b"\x1b[?4m": b"\x1b[>4;0m", b"\x1b[c": b"\x1b[?62;22c"}

    def __init__(self, job, delay, answers=XTERM_ANSWERS, gap=0):
        """`gap`: when not 0, the answers to what reached the far end at
        once come in two pieces, the second `gap` seconds after the first,
        cut inside the last answer's parameters, as a congested link may
        leave them."""
        self.job = job
        self.delay = delay
        self.answers = answers
        self.gap = gap
        self.answer_stream = b""  # the answers delivered so far
        self.near = job.master
        far, test_end = socket.socketpair()
        self.far = far.detach()
        job.master = test_end.detach()
        self.queue = []  # (when, order, descriptor, bytes, whether an answer)
        self.order = itertools.count()
        # Each way the bytes keep their order, as on a real link: nothing
        # overtakes what went before it.
        self.last_due = {self.near: 0.0, self.far: 0.0}
        self.heard = b""  # what reached the far end
        self.scanned = 0
        self.asked = 0  # device attributes questions heard at the far end
        self.answered = 0  # their answers delivered to the job's terminal
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        # Keys and answers held on the link will still wake the program:
        # a wait for keys is no reason to fail while any are.
        job.bytes_in_flight = self.bytes_in_flight

    def bytes_in_flight(self):
        return bool(self.queue) or bool(select.select([self.near, self.far], [], [], 0)[0])

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stopping = True
        self.thread.join()
        for fd in (self.near, self.far):
            os.close(fd)

    def all_answered(self):
        """Whether every device attributes question that reached the far end
        has its answer delivered back, and there was one."""
        with self.lock:
            return self.asked > 0 and self.answered == self.asked

    def hear(self, data, now):
        self.heard += data
        last = self.scanned
        answers = b""
        for question in self.QUESTIONS.finditer(self.heard, self.scanned):
            last = question.end()
            if question.group() == b"\x1b[c":
                with self.lock:
                    self.asked += 1
            answers += self.answers.get(question.group(), b"")
        # A question may still be cut in two: its start waits for the rest.
        self.scanned = max(last, len(self.heard) - 4)
        cut = answers.rfind(b"\x1b[") + 4 if self.gap and answers else len(answers)
        for piece, later in ((answers[:cut], 0), (answers[cut:], self.gap)):
            if piece:
                self.schedule(now + self.delay + later, self.near, piece, True)

    def schedule(self, when, fd, data, answer):
        when = max(when, self.last_due[fd])
        self.last_due[fd] = when
        heapq.heappush(self.queue, (when, next(self.order), fd, data, answer))

    def run(self):
        reading = [self.near, self.far]
        while not self.stopping:
            now = time.monotonic()
            while self.queue and self.queue[0][0] <= now:
                _, _, fd, data, answer = heapq.heappop(self.queue)
                try:
                    os.write(fd, data)
                except OSError:
                    pass
                if fd == self.far:
                    self.hear(data, now)
                elif answer:
                    self.answer_stream += data
                    with self.lock:
                        self.answered = len(re.findall(rb"\x1b\[\?[0-9;]*c", self.answer_stream))
            left = self.queue[0][0] - now if self.queue else 0.02
            ready, _, _ = select.select(reading, [], [], max(0, min(left, 0.02)))
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    reading.remove(fd)  # that end is gone
                else:
                    to = self.far if fd == self.near else self.near
                    self.schedule(time.monotonic() + self.delay, to, data, False)
