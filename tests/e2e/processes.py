"""The program as a process: started with no controlling terminal, and what
/proc tells of it while it runs (its state, the system call it waits in, the
descriptors it waits on); and the watch that fails a test's wait at once when
the program sits waiting for keys the test has not sent."""

import os
import platform
import select
import stat
import subprocess
import tempfile
import time

from checks import LOADED, UNATTENDED_RUN, WAIT_CHECK, Failure, Skip
import needs


def locale_exists(name):
    out = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    wanted = name.lower().replace("-", "")
    return any(line.lower().replace("-", "") == wanted for line in out.split())


def skip_without_locale(name, charmap):
    """For a test that needs a Japanese locale made by `localedef -i ja_JP -f
    <charmap> <name>`: skips it when the locale is missing."""
    if locale_exists(name):
        return
    raise Skip(needs.missing_locale_reason(name, charmap))


def run_without_terminal(binary, stdin_bytes, env_lang="C.UTF-8", timeout=UNATTENDED_RUN):
    """Standard input from a file, output to a pipe, in a session of its own
    so that there is no controlling terminal to pause on."""
    with tempfile.TemporaryFile() as stdin_file:
        stdin_file.write(stdin_bytes)
        stdin_file.seek(0)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": env_lang, "LC_ALL": env_lang}
        return subprocess.run([binary], stdin=stdin_file, capture_output=True, env=env,
                              start_new_session=True, timeout=timeout)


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


def has_ended(pid):
    """Whether the process has ended: gone, or a zombie not yet reaped."""
    return process_state(pid) in ("gone", "Z")


def terminal_of(pid):
    """The path of the terminal on a process's standard input."""
    return os.readlink(f"/proc/{pid}/fd/0")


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


class WaitWatch:
    """Whether the program sits waiting for keys or a line the test has not
    sent, so that nothing more can be shown until the test types: a test
    waiting for more then fails at once instead of at its limit. `programs`
    gives the processes to look at, `waiting(pid)` what one waits for when
    it waits so (how that is seen depends on the terminal), or None. Looks
    at most every `every` seconds."""

    def __init__(self, programs, waiting, every=WAIT_CHECK):
        self.programs = programs
        self.waiting = waiting
        self.every = every
        self.next_look = 0.0

    def waits_for_keys(self):
        now = time.monotonic()
        if now < self.next_look:
            return None
        self.next_look = now + self.every
        for pid in self.programs():
            waiting = self.waiting(pid)
            if waiting:
                return waiting
        return None
