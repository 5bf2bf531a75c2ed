"""The Windows build, run under Wine: every course byte for byte (Shift_JIS,
carriage return and line feed) with standard input and output on files and
no console, and, in a real Wine console inside tmux, pauses that wait for a
key and a special key that carries over to the next pause."""

import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from harness import COURSES, Skip, check, golden_text, run_tests

EXE = sys.argv[1]
WINE = shutil.which("wine") or shutil.which("wine64")


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")  # no Mono or Gecko prompts
    env["LANG"] = env["LC_ALL"] = "C.UTF-8"
    return env


def windows_bytes(course):
    return golden_text(course).replace("\n", "\r\n").encode("cp932")


def run_without_console(stdin_bytes, timeout=120):
    """Wine in a session of its own, with no terminal: no console at all."""
    with tempfile.TemporaryFile() as stdin_file, tempfile.TemporaryFile() as stdout_file:
        stdin_file.write(stdin_bytes)
        stdin_file.seek(0)
        result = subprocess.run([WINE, EXE], stdin=stdin_file, stdout=stdout_file,
                                stderr=subprocess.PIPE, env=wine_env(), start_new_session=True,
                                timeout=timeout)
        stdout_file.seek(0)
        return result.returncode, stdout_file.read()


def test_every_course_byte_for_byte_without_a_console():
    # No console means no keyboard: every pause passes at once, so each run
    # ends on its own; the timeout would catch a pause that waited.
    for course, answers in COURSES.items():
        status, output = run_without_console(answers)
        check(status == 0, f"{course}: exit status {status}")
        expected = windows_bytes(course)
        check(output == expected, f"{course}: {len(output)} bytes, expected {len(expected)}")


def test_entries_without_a_number_and_ctrl_z():
    cases = [
        (b"", "wrap"),
        (b"1x\r\n", "wrap"),
        (b"2 1\r\n", "keep_feed"),
        (b"2\r\n\x1a1\r\n", "keep_yuck"),  # Ctrl+Z ends the input before the 1
        (b"2\x1a1\r\n", "keep_yuck"),
    ]
    for answers, course in cases:
        status, output = run_without_console(answers)
        check(status == 0 and output == windows_bytes(course), f"{answers!r}: expected {course}")


def test_hostile_input_and_a_full_disk():
    courses = {windows_bytes(course) for course in COURSES}
    generator = random.Random(1213)
    for size in (1, 512, 513, 4096):
        data = bytes(generator.getrandbits(8) for _ in range(size))
        status, output = run_without_console(data)
        check(status == 0, f"exit status {status} for {data[:16]!r}")
        check(output in courses, f"no course of the story for {data[:16]!r}")
    with tempfile.TemporaryFile() as answers, open("/dev/full", "wb") as full:
        answers.write(b"1\r\n2\r\n")
        answers.seek(0)
        result = subprocess.run([WINE, EXE], stdin=answers, stdout=full, env=wine_env(),
                                start_new_session=True, timeout=120)
        check(result.returncode == 0, f"exit status {result.returncode} with a full disk")


class WineConsole:
    """The .exe in a real Wine console: Wine started inside tmux."""

    def __init__(self):
        self.session = f"strange-creature-{os.getpid()}"
        # The tmux server may be older than this test: name Wine's settings in
        # the command itself rather than trust the server's environment.
        settings = " ".join(f"{name}={shlex.quote(value)}" for name, value in wine_env().items()
                            if name.startswith("WINE") or name in ("LANG", "LC_ALL"))
        command = f"env {settings} {shlex.quote(WINE)} {shlex.quote(EXE)}; echo; echo EXITED $?; sleep 60"
        subprocess.run(["tmux", "new-session", "-d", "-s", self.session, "-x", "120", "-y", "60",
                        command], env=wine_env(), check=True)

    def screen(self):
        return subprocess.run(["tmux", "capture-pane", "-p", "-t", self.session, "-S", "-200"],
                              capture_output=True, text=True, errors="replace").stdout

    def wait_for(self, text, seconds=60):
        deadline = time.monotonic() + seconds
        while text not in self.screen():
            if time.monotonic() > deadline:
                raise AssertionError(f"waited for {text!r}; screen:\n{self.screen()[-800:]}")
            time.sleep(0.1)

    def keys(self, *keys):
        subprocess.run(["tmux", "send-keys", "-t", self.session, *keys], check=True)

    def close(self):
        subprocess.run(["tmux", "kill-session", "-t", self.session], capture_output=True)


# The screens are matched on their ASCII parts, which show the same in any
# console code page.
OPENING = "strange-creature.invalid"
ENCOUNTER = "($$)"
QUIET = 1.5


def in_wine_console(test):
    def run():
        if shutil.which("tmux") is None:
            raise Skip("tmux is missing")
        console = WineConsole()
        try:
            test(console)
        finally:
            console.close()
    run.__name__ = test.__name__
    return run


@in_wine_console
def test_a_pause_waits_for_a_key_in_a_console(console):
    console.wait_for(OPENING)
    time.sleep(QUIET)
    check(ENCOUNTER not in console.screen(), "the opening pause did not wait")
    console.keys("x")
    console.wait_for(ENCOUNTER)
    console.keys("2", "Enter")
    console.keys("1", "Enter")
    time.sleep(QUIET)
    check("EXITED" not in console.screen(), "the pause after the ending did not wait")
    console.keys("Enter")
    console.wait_for("EXITED 0")


@in_wine_console
def test_an_arrow_key_makes_the_next_pause_pass_at_once(console):
    console.wait_for(OPENING)
    console.keys("Up")
    console.wait_for(ENCOUNTER)
    console.keys("2 1", "Enter")
    console.wait_for("EXITED 0", seconds=10)


if __name__ == "__main__":
    if WINE is None:
        print("wine is missing")
        sys.exit(1)
    run_tests([
        test_every_course_byte_for_byte_without_a_console,
        test_entries_without_a_number_and_ctrl_z,
        test_hostile_input_and_a_full_disk,
        test_a_pause_waits_for_a_key_in_a_console,
        test_an_arrow_key_makes_the_next_pause_pass_at_once,
    ])
