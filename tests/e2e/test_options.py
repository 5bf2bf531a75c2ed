"""The built program's command line: --help, --version and arguments it does
not know, each with what it writes where, its exit status, and the terminal
left alone (nothing written to it or asked of it, its mode unchanged), with
a pseudo-terminal as the controlling terminal. With --wine the Windows .exe
runs under Wine instead, with pipes alone.

    test_options.py PROGRAM SOURCE_DIR --manual MANUAL_PAGE
    test_options.py PROGRAM SOURCE_DIR --wine"""

import fcntl
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release"))
from harness import check, run_tests  # noqa: E402
from release_files import changelog_version  # noqa: E402

PROGRAM = sys.argv[1]
SOURCE_DIR = sys.argv[2]
CHANGELOG = os.path.join(SOURCE_DIR, "debian", "changelog")
UNDER_WINE = "--wine" in sys.argv[3:]
# The manual page as the build writes it, with the build's contact address.
MANUAL = sys.argv[sys.argv.index("--manual") + 1] if "--manual" in sys.argv[3:-1] else None
WINE = shutil.which("wine") or shutil.which("wine64")
# Long enough for Wine's first start in a fresh prefix, beside other builds.
SECONDS = 120 if UNDER_WINE else 30


def licence_name():
    # "MIT License": the licence the program states is the one it ships.
    with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as f:
        return f.readline().split()[0]


def is_help(out):
    lines = out.decode("ascii").split("\n")
    return (lines[0] == "Usage: strange-creature [OPTION]"
            and lines[1] != ""  # what the program is
            and any(re.match(r" +--help +\S", line) for line in lines)
            and any(re.match(r" +--version +\S", line) for line in lines)
            and any(re.match(r"Report bugs to: \S+@\S+$", line) for line in lines)
            and lines[-1] == "")


def is_version(out):
    lines = out.decode("ascii").split("\n")
    return (lines[0] == f"strange-creature {changelog_version(CHANGELOG)}"
            and any(re.match(r"Copyright \(C\) 20\d\d The strange-creature authors$", line)
                    for line in lines)
            and any(line.startswith(f"License {licence_name()}") for line in lines)
            and lines[-1] == "")


def is_empty(out):
    return out == b""


def wrong(argument):
    """One line on standard error naming the argument and pointing to --help."""
    def matches(err):
        text = err.decode("utf-8", "replace")
        return (text.count("\n") == 1 and text.endswith("\n")
                and text.startswith("strange-creature: ")
                and f"'{argument}'" in text
                and "'strange-creature --help'" in text)
    matches.__name__ = f"wrong({argument!r})"
    return matches


# Arguments, then what standard output and standard error must hold, and the
# exit status.
CASES = [
    (["--help"], is_help, is_empty, 0),
    (["--version"], is_version, is_empty, 0),
    (["--help", "--version"], is_help, is_empty, 0),
    (["--version", "--bogus"], is_version, is_empty, 0),
    (["story", "--help"], is_help, is_empty, 0),
    (["--bogus"], is_empty, wrong("--bogus"), 2),
    (["--bogus", "--help"], is_empty, wrong("--bogus"), 2),
    (["-h"], is_empty, wrong("-h"), 2),
    (["--hel"], is_empty, wrong("--hel"), 2),
    (["story"], is_empty, wrong("story"), 2),
    (["-"], is_empty, wrong("-"), 2),
    (["--", "--help"], is_empty, wrong("--help"), 2),
    (["--\x1b[2J"], is_empty, wrong("--?[2J"), 2),
]


def drain(fd):
    got = b""
    while select.select([fd], [], [], 0)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: the slave side is closed
            break
        if not chunk:
            break
        got += chunk
    return got


def make_controlling_terminal():
    # Standard input is the terminal's slave side, in a session of its own.
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run_on_pseudo_terminal(arguments, streams_on_terminal):
    """Runs the program with a pseudo-terminal as its controlling terminal
    and standard input; standard output and error are pipes, or the terminal
    too. Gives the status, stdout, stderr, what reached the terminal and
    whether its mode was left as found."""
    master, slave = pty.openpty()
    try:
        mode_before = termios.tcgetattr(slave)
        out = subprocess.PIPE if not streams_on_terminal else slave
        process = subprocess.Popen([PROGRAM, *arguments], stdin=slave, stdout=out, stderr=out,
                                   preexec_fn=make_controlling_terminal)
        shown = b""
        deadline = time.monotonic() + SECONDS
        # Reads the terminal while the program runs, so that a program that
        # wrote much to it could never block.
        while process.poll() is None:
            if time.monotonic() > deadline:
                process.kill()
                process.wait()
                raise AssertionError(f"{arguments!r}: still running after {SECONDS} s "
                                     "(the story started?)")
            if select.select([master], [], [], 0.05)[0]:
                shown += os.read(master, 4096)
        stdout, stderr = (b"", b"") if streams_on_terminal else (process.stdout.read(),
                                                                 process.stderr.read())
        if not streams_on_terminal:
            process.stdout.close()
            process.stderr.close()
        shown += drain(master)
        mode_after = termios.tcgetattr(slave)
        return process.returncode, stdout, stderr, shown, mode_after == mode_before
    finally:
        os.close(master)
        os.close(slave)


def run_under_wine(arguments):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    result = subprocess.run([WINE, PROGRAM, *arguments], stdin=subprocess.DEVNULL,
                            capture_output=True, env=env, timeout=SECONDS,
                            start_new_session=True)
    return result.returncode, result.stdout, result.stderr


def describe(check_function):
    return getattr(check_function, "__name__", repr(check_function))


def test_each_argument_list_with_the_terminal_beside():
    for arguments, stdout_ok, stderr_ok, status in CASES:
        got, out, err, shown, mode_kept = run_on_pseudo_terminal(arguments, False)
        what = repr(arguments)
        check(got == status, f"{what}: exit status {got}, expected {status}; stderr {err!r}")
        check(stdout_ok(out), f"{what}: standard output is not {describe(stdout_ok)}: {out!r}")
        check(stderr_ok(err), f"{what}: standard error is not {describe(stderr_ok)}: {err!r}")
        check(shown == b"", f"{what}: wrote to the terminal: {shown!r}")
        check(mode_kept, f"{what}: the terminal's mode changed")


def test_on_the_terminal_only_the_text_shows():
    # Standard output and error on the terminal itself: it shows the text,
    # its line feeds as the terminal's own mode turns them (CR LF), and not a
    # byte more: no question, no switch of mode.
    for arguments, stdout_ok, stderr_ok, status in CASES:
        got, _, _, shown, mode_kept = run_on_pseudo_terminal(arguments, True)
        what = repr(arguments)
        check(got == status, f"{what}: exit status {got}, expected {status}")
        check(b"\r\n" in shown and b"\n" not in shown.replace(b"\r\n", b""),
              f"{what}: not lines as the terminal's mode gives them: {shown!r}")
        text = shown.replace(b"\r\n", b"\n")
        check(stdout_ok(text) if status == 0 else stderr_ok(text),
              f"{what}: the terminal shows {shown!r}")
        check(mode_kept, f"{what}: the terminal's mode changed")


def test_a_failed_write_fails_the_run():
    if not os.path.exists("/dev/full"):
        return
    for option in ("--help", "--version"):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([PROGRAM, option], stdin=subprocess.DEVNULL, stdout=full,
                                    stderr=subprocess.DEVNULL, timeout=SECONDS,
                                    start_new_session=True)
        check(result.returncode != 0, f"{option} > /dev/full: exit status 0")


def test_under_wine():
    for arguments, stdout_ok, stderr_ok, status in CASES:
        got, out, err = run_under_wine(arguments)
        what = repr(arguments)
        check(got == status, f"{what}: exit status {got}, expected {status}; stderr {err!r}")
        # The C runtime writes its text streams with Windows line ends.
        for name, stream, ok in (("output", out, stdout_ok), ("error", err, stderr_ok)):
            check(b"\n" not in stream.replace(b"\r\n", b""),
                  f"{what}: standard {name} has a line feed without CR: {stream!r}")
            check(ok(stream.replace(b"\r\n", b"\n")),
                  f"{what}: standard {name} is not {describe(ok)}: {stream!r}")


def read_manual():
    with open(MANUAL, encoding="utf-8") as f:
        return f.read()


def test_the_manual_lists_the_options():
    manual = read_manual()
    options = manual.split("\n.SH OPTIONS\n", 1)[-1].split("\n.SH ", 1)[0]
    for option in ("--help", "--version"):
        check(f".B {option}".replace("-", "\\-") in options,
              f"the manual's OPTIONS do not list {option}")
    synopsis = manual.split("\n.SH SYNOPSIS\n", 1)[-1].split("\n.SH ", 1)[0]
    for option in ("--help", "--version"):
        check(option.replace("-", "\\-") in synopsis, f"the manual's SYNOPSIS lacks {option}")


def test_the_manual_and_help_name_one_address():
    done = subprocess.run([PROGRAM, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          timeout=SECONDS)
    check(done.returncode == 0, f"--help: exit status {done.returncode}")
    helped = re.findall(r"^Report bugs to: (\S+)$", done.stdout.decode("ascii"), re.M)
    mailto = re.findall(r"^\.MT (\S+)$", read_manual(), re.M)
    check(len(helped) == 1 and mailto == [helped[0].replace("-", "\\-")],
          f"--help names {helped}, the manual's .MT {mailto}")


if __name__ == "__main__":
    if UNDER_WINE:
        if WINE is None:
            print("wine is missing")
            sys.exit(1)
        run_tests([test_under_wine])
    if MANUAL is None:
        sys.exit(__doc__)
    run_tests([
        test_each_argument_list_with_the_terminal_beside,
        test_on_the_terminal_only_the_text_shows,
        test_a_failed_write_fails_the_run,
        test_the_manual_lists_the_options,
        test_the_manual_and_help_name_one_address,
    ])
