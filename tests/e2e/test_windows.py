"""The Windows build, run under Wine: every course byte for byte (Shift_JIS,
carriage return and line feed) with standard input and output on files and
no console, a driver on pipes that sees each question before it answers,
the version resource, and, in a real Wine console inside tmux, Japanese on
the screen whatever the console's code page, pauses that wait for a key and
a special key that carries over to the next pause."""

import itertools
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from checks import LOADED, check, need, run_tests
from courses import CONTACT_ADDRESS, COURSES, golden_text
from kept_off import KeptOff
from processes import read_at_least, skip_without_locale
from story_texts import CLEAR_END, DISPOSAL_MENU_END, FIRST_MENU_END, FOOD_MENU_END
from waits import wait_for

EXE = sys.argv[1]
# The helper that types key event records into the story's console.
CONSOLE_KEYS = sys.argv[2]
WINE = shutil.which("wine") or shutil.which("wine64")


def wine_env(lang="C.UTF-8"):
    """Wine takes its console code page from the locale: 437 for C.UTF-8,
    932 for ja_JP.UTF-8."""
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")  # no Mono or Gecko prompts
    env["LANG"] = env["LC_ALL"] = lang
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
        # Reads of a file take 512 bytes. A carriage return that ends one read
        # is completed by the first byte of the next: a line feed, or any
        # other byte, which is kept.
        (b" " * 510 + b"2\r" + b"\n1\r\n", "keep_feed"),
        (b" " * 511 + b"\r" + b"2\r\n1\r\n", "keep_feed"),
        # A Ctrl+Z as the 512th byte, right after that carriage return: the
        # input ends there, and the 5 after it is never read (not 15).
        (b" " * 509 + b"1\r\x1a" + b"5\r\n", "wrap"),
    ]
    for answers, course in cases:
        status, output = run_without_console(answers)
        shown = repr(answers) if len(answers) < 32 else f"{len(answers)} bytes ending {answers[-8:]!r}"
        check(status == 0 and output == windows_bytes(course), f"{shown}: expected {course}")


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


def test_a_driver_on_pipes_sees_each_question_before_answering():
    expected = windows_bytes("keep_feed")
    first_menu_end = len(windows_bytes("silent"))
    food_menu_end = expected.index("とてもよく".encode("cp932"))
    proc = subprocess.Popen([WINE, EXE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=wine_env(), start_new_session=True)
    try:
        # Wine's start-up takes a while on a loaded machine.
        shown = read_at_least(proc.stdout, first_menu_end, seconds=90)
        check(shown == expected[:first_menu_end], "the first menu differs")
        proc.stdin.write(b"2\r\n")
        proc.stdin.flush()
        shown += read_at_least(proc.stdout, food_menu_end - first_menu_end, seconds=30)
        check(shown == expected[:food_menu_end], "the food menu differs")
        proc.stdin.write(b"1\r\n")
        proc.stdin.close()
        shown += proc.stdout.read()
        check(shown == expected, f"{len(shown)} bytes, expected the {len(expected)} of the course")
        check(proc.wait(timeout=60) == 0, "exit status")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_the_version_resource_names_the_program():
    need("x86_64-w64-mingw32-windres")
    windres = shutil.which("x86_64-w64-mingw32-windres")
    # windres reads the resources back out of the .exe as a resource script.
    script = subprocess.run([windres, "-i", EXE, "-O", "rc"], capture_output=True, text=True,
                            check=True).stdout
    version = re.search(r'VALUE "ProductVersion", "(\d+)\.(\d+)\.(\d+)"', script)
    check(version is not None, f"no product version:\n{script}")
    for line in ('VALUE "ProductName", "strange-creature"',
                 'VALUE "FileDescription", "A very short interactive story in Japanese"',
                 'VALUE "LegalCopyright", "Copyright (c) 2026 The strange-creature authors. '
                 'MIT License."',
                 'VALUE "FileVersion", "{}.{}.{}"'.format(*version.groups()),
                 "FILEVERSION {}, {}, {}, 0".format(*version.groups()),
                 "FILETYPE 0x1"):  # an application
        check(line in script, f"{line!r} is not in the version resource:\n{script}")


console_numbers = itertools.count()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineConsole:
    """The .exe in a real Wine console: Wine started inside tmux."""

    def __init__(self, lang="C.UTF-8", chcp=None, steps=None, trace=None):
        """With `chcp` the .exe runs under cmd, after `chcp <chcp>`: an empty
        string has cmd report the console's code page, a number sets it.
        With `steps` the .exe runs under console_keys, which takes those
        steps (see tests/windows/console_keys.cpp). With `trace`, a path,
        Wine writes there, with the time of each, the console calls the
        program makes."""
        self.session = f"strange-creature-{os.getpid()}"
        # A tmux server of its own for each console: a shared one exits with
        # its last session, and the next console could reach it as it dies.
        self.tmux = ["tmux", "-L", f"{self.session}-{next(console_numbers)}", "-f", "/dev/null"]
        env = wine_env(lang)
        redirection = ""
        if trace is not None:
            env["WINEDEBUG"] = "+timestamp,+console"
            redirection = " 2>" + shlex.quote(trace)
        # The tmux server may be older than this test: name Wine's settings in
        # the command itself rather than trust the server's environment.
        settings = " ".join(f"{name}={shlex.quote(value)}" for name, value in env.items()
                            if name.startswith("WINE") or name in ("LANG", "LC_ALL"))
        program = shlex.quote(EXE)
        if steps is not None:
            program = " ".join(shlex.quote(word)
                               for word in (CONSOLE_KEYS, windows_path(EXE), *steps))
        if chcp is not None:
            program = "cmd /c " + shlex.quote(f"chcp {chcp} & " + (
                windows_path(EXE) if steps is None else
                " ".join((windows_path(CONSOLE_KEYS), windows_path(EXE), *steps))))
        command = (f"env {settings} {shlex.quote(WINE)} {program}{redirection}; echo; "
                   "echo EXITED $?; sleep 60")
        subprocess.run([*self.tmux, "new-session", "-d", "-s", self.session, "-x", "120", "-y", "60",
                        command], env=env, check=True)

    def screen(self):
        return subprocess.run([*self.tmux, "capture-pane", "-p", "-t", self.session, "-S", "-200"],
                              capture_output=True, env=wine_env(), text=True,
                              errors="replace").stdout

    def wait_for(self, text, seconds=LOADED, between=None):
        """Waits for `text` on the screen; `between()`, if given, runs
        between looks."""
        def pause():
            if between:
                between()
            time.sleep(0.1)

        wait_for(lambda: text in self.screen(), repr(text), between=pause,
                 shown=lambda: f"screen:\n{self.screen()[-800:]}", seconds=seconds)

    def keys(self, *keys):
        subprocess.run([*self.tmux, "send-keys", "-t", self.session, *keys], check=True)

    def check_story_ended_well(self):
        """After console_keys: every step passed and the story ended with
        status 0. Its line on the screen counts, not Wine's exit status,
        which reads 0 after a Ctrl+C event whatever happened."""
        self.wait_for("EXITED", seconds=300)
        screen = self.screen()
        check("console_keys: the story ended with status 0" in screen,
              "the story did not take every key as it should:\n" + screen[-1500:])

    def close(self):
        subprocess.run([*self.tmux, "kill-server"], capture_output=True)


# The screens are matched on their ASCII parts, which show the same in any
# console code page.
OPENING = CONTACT_ADDRESS.split("@")[1]  # the contact address's domain
ENCOUNTER = "($$)"

# console_keys steps. A pause is watched for QUIET_MS once the story is seen
# at it: a pause that ends without a key does so as soon as it has read the
# records already there, within milliseconds, so a second and a half of the
# story still at its pause, alive, says it waits. A busy machine can only
# make this miss such a fault, never fail a story that waits.
QUIET_MS = 1500
AT_PAUSE = ("pause", f"waits={QUIET_MS}")


def in_wine_console(test):
    def run():
        need("tmux")
        console = WineConsole()
        try:
            test(console)
        finally:
            console.close()
    run.__name__ = test.__name__
    return run


def run_keys(*steps):
    """The story under console_keys in a Wine console; it must take every
    step and end with status 0."""
    need("tmux")
    console = WineConsole(steps=steps)
    try:
        console.check_story_ended_well()
    finally:
        console.close()


# Key event records: virtual key code, character, control-key state.
LEFT_ALT_PRESSED, LEFT_CTRL_PRESSED, SHIFT_PRESSED = 0x2, 0x8, 0x10
VK_RETURN, VK_SHIFT = 0x0D, 0x10


def key(virtual_key, character=0, state=0, step="key"):
    return f"{step}={virtual_key:#x},{character:#x},{state:#x}"


def typed(text):
    """Keys for digits and Enter ("\r"), as a keyboard gives them."""
    return [key(VK_RETURN, 13) if c == "\r" else key(ord(c), ord(c)) for c in text]


X = key(ord("X"), ord("x"))
# From the opening pause to the burn ending: a key, then 1 and 1, each with
# Enter, typed while the story reads its lines.
TO_THE_BURN_ENDING = (*AT_PAUSE, X, "resumed", *typed("1\r1\r"), "pause")


def test_ctrl_c_written_as_a_key_record_is_a_key_at_a_pause():
    # First a letter written the same way, to show the records reach the
    # story's console; then Ctrl+C as the console queues it when the story
    # has turned processed input off: the C key, left Ctrl, character 3. The
    # pause ends and the story goes on to the silent ending. With processed
    # input left on, the console turns the record into a Ctrl+C event and
    # the story is gone.
    for first_key in (X, key(ord("C"), 3, LEFT_CTRL_PRESSED)):
        run_keys(*AT_PAUSE, first_key, "resumed", *typed("3\r"))


def test_releases_and_keys_the_table_skips_leave_a_pause_waiting():
    # A release alone, Shift alone, Ctrl+1 (no character, ignored by the
    # table): the pause takes them all and still waits. Then Alt+A, which
    # types nothing and is a special key, at the pause after the ending: it
    # ends that pause and the last one, so the story ends without a key.
    run_keys("pause", key(ord("X"), ord("x"), step="up"), key(VK_SHIFT, 0, SHIFT_PRESSED),
             key(ord("1"), 0, LEFT_CTRL_PRESSED), "taken", f"waits={QUIET_MS}",
             X, "resumed", *typed("1\r1\r"), "pause", key(ord("A"), 0, LEFT_ALT_PRESSED))


def test_a_held_down_key_is_a_key_press_per_repeat():
    # Two key-down records and one release: two key presses, for the pause
    # after the ending and the last pause.
    down = key(ord("X"), ord("x"), step="down")
    run_keys(*TO_THE_BURN_ENDING, down, down, key(ord("X"), ord("x"), step="up"))


def test_a_pause_waits_for_a_key_in_a_console():
    # Keys typed through tmux, as the console reads them from its terminal;
    # console_keys only watches the pauses and says when each one has waited.
    need("tmux")
    console = WineConsole(steps=(*AT_PAUSE, "say=OPENING-WAITED", "resumed",
                                 *AT_PAUSE, "say=ENDING-WAITED"))
    try:
        console.wait_for("OPENING-WAITED")
        console.keys("x")
        console.wait_for(ENCOUNTER)
        console.keys("2", "Enter")
        console.keys("1", "Enter")
        console.wait_for("ENDING-WAITED")
        console.keys("Enter")
        console.check_story_ended_well()
    finally:
        console.close()


@in_wine_console
def test_an_arrow_key_makes_the_next_pause_pass_at_once(console):
    console.wait_for(OPENING)
    console.keys("Up")
    console.wait_for(ENCOUNTER)
    console.keys("2 1", "Enter")
    # No key is sent for the pause after the ending: the story ends only if
    # the held-back code ends it.
    console.wait_for("EXITED 0")


@in_wine_console
def test_after_a_pause_the_answer_echoes_and_can_be_corrected(console):
    console.wait_for(OPENING)
    console.keys("x")
    console.wait_for(ENCOUNTER)
    # The pause gave the console its line mode back: typing shows and can
    # be corrected before Enter.
    console.keys("9876")
    console.wait_for("9876", seconds=10)
    console.keys("BSpace", "BSpace", "BSpace", "BSpace", "2", "Enter")
    console.wait_for(FOOD_MENU_END.decode())
    console.keys("1", "Enter")
    console.wait_for(CLEAR_END.decode())
    console.keys("x")
    console.wait_for("EXITED 0")



def check_a_course_in_a_console(lang, chcp, code_page, course, answers, pauses_at_the_end):
    """A whole course in a Wine console of the given code page: the texts
    show as Japanese, each pause waits for its key. `answers` pairs the last
    line of each menu with the number typed there."""
    need("tmux")
    skip_without_locale(lang, "UTF-8")
    texts = [line.replace("\a", "") for line in golden_text(course).split("\n")]
    texts = [line for line in texts if line.strip()]
    # console_keys watches each pause and says when it has waited; a pause
    # right after another is told from it by the text written between them.
    steps = [*AT_PAUSE, "say=PAUSE-0", "resumed"]
    for number in range(1, pauses_at_the_end + 1):
        steps += [*AT_PAUSE, f"say=PAUSE-{number}", "moved"]
    console = WineConsole(lang, chcp, steps=steps[:-1])
    try:
        console.wait_for(f": {code_page}", seconds=90)  # cmd names the code page
        console.wait_for(texts[0], seconds=90)
        console.wait_for("PAUSE-0")
        console.keys("x")
        for menu_end, answer in answers:
            console.wait_for(menu_end)
            console.keys(answer, "Enter")
        for number in range(1, pauses_at_the_end + 1):
            console.wait_for(f"PAUSE-{number}")
            console.keys("x")
        console.check_story_ended_well()
        # Every line of the course, in order, as Japanese text on the screen.
        screen = [line.rstrip() for line in console.screen().split("\n")]
        position = 0
        for text in texts:
            while position < len(screen) and screen[position] != text.rstrip():
                position += 1
            check(position < len(screen), f"{text!r} is not on the screen in its place:\n"
                  + "\n".join(screen))
            position += 1
    finally:
        console.close()


# A console call in Wine's trace: the time in seconds (with milliseconds),
# and the text of a WriteConsoleW, where a bell shows as \0007.
CONSOLE_WRITE = re.compile(r'^(\d+\.\d{3}):[0-9a-f]+:trace:console:WriteConsoleW \([0-9A-Fa-f]+,L"(.*)"')
SECOND_MENU_ENDS = {"2": FOOD_MENU_END, "1": DISPOSAL_MENU_END}


def console_writes(trace):
    """The program's console writes, as (milliseconds, text) in order."""
    writes = []
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            found = CONSOLE_WRITE.match(line)
            if found:
                writes.append((float(found.group(1)) * 1000, found.group(2)))
    return writes


def wine_processes():
    """Our processes that are part of Wine with this test's prefix: the
    program, its console, the Wine server."""
    prefix = f"WINEPREFIX={os.environ['WINEPREFIX']}".encode() if "WINEPREFIX" in os.environ else None
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if prefix is not None:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if prefix not in f.read().split(b"\0"):
                        continue
            else:
                with open(f"/proc/{pid}/comm") as f:
                    name = f.read().strip()
                if not (name.startswith("wine") or name.endswith(".exe")):
                    continue
        except OSError:
            continue
        yield int(pid)


def test_each_bell_is_a_console_write_of_its_own_300_ms_after_the_last():
    # Wine's console on a terminal passes no bell through, so the bells are
    # timed as the program hands them to the console.
    need("tmux")
    report = []
    for course in ("keep_feed", "keep_yuck", "burn", "wrap"):
        first, second = COURSES[course].decode().split()
        with tempfile.TemporaryDirectory() as directory:
            trace = os.path.join(directory, "trace")
            # A bell may go out late when Wine's processes wait for a CPU.
            kept_off = KeptOff(lambda: list(wine_processes()))
            console = WineConsole(trace=trace)
            try:
                console.wait_for(OPENING, between=kept_off.look)
                console.keys("x")
                console.wait_for(FIRST_MENU_END.decode(), between=kept_off.look)
                console.keys(first, "Enter")
                console.wait_for(SECOND_MENU_ENDS[first].decode(), between=kept_off.look)
                # The keys for the pauses after the ending, typed as its
                # bells ring: kept, they end those pauses.
                console.keys(second, "Enter", "x", "x")
                console.wait_for("EXITED 0", seconds=120, between=kept_off.look)
            finally:
                console.close()
            writes = console_writes(trace)
        bells = golden_text(course).count("\a")
        check(sum(text.count("\\0007") for _, text in writes) == bells,
              f"{course}: not {bells} bells in the console writes: {writes[-3:]}")
        check(all(text.count("\\0007") <= 1 for _, text in writes),
              f"{course}: bells written together")
        times = [at for at, text in writes if "\\0007" in text]
        gaps = [after - before for before, after in zip(times, times[1:])]
        # At least 200 ms apart (xterm drops a bell closer than that to the
        # last), and at most 400 ms within the bells of one part of the
        # story (more drags it); between parts the player answers a menu.
        # The times are the program's own, so a loaded machine can only
        # lengthen a gap, and by no more than Wine's processes waited for a
        # CPU meanwhile.
        text = golden_text(course)
        first_part_end = text.index(FIRST_MENU_END.decode())
        second_part_end = text.index(SECOND_MENU_ENDS[first].decode())
        runs = [text[:first_part_end].count("\a"),
                text[first_part_end:second_part_end].count("\a"),
                text[second_part_end:].count("\a")]
        check(min(gaps) >= 200, f"{course}: two bells {min(gaps):.0f} ms apart")
        in_runs = []
        start = 0
        for run in runs:
            in_runs += gaps[start:start + run - 1] if run > 1 else []
            start += run
        waited_ms = kept_off.seconds() * 1000
        check(max(in_runs) - waited_ms <= 400,
              f"{course}: two bells of a run {max(in_runs):.0f} ms apart, with Wine "
              f"{waited_ms:.0f} ms kept off a CPU")
        gaps = in_runs
        report.append(f"{course} {min(gaps):.0f}-{max(gaps):.0f} ms")
    print("bell spacing in a Wine console: " + ", ".join(report))


def test_an_english_console_437_shows_japanese():
    check_a_course_in_a_console("C.UTF-8", "", 437, "keep_feed",
                                ((FIRST_MENU_END.decode(), "2"), (FOOD_MENU_END.decode(), "1")), 1)


def test_a_japanese_console_932_shows_japanese():
    check_a_course_in_a_console("ja_JP.UTF-8", "", 932, "burn",
                                ((FIRST_MENU_END.decode(), "1"), (DISPOSAL_MENU_END.decode(), "1")), 2)


def test_a_utf8_console_65001_shows_japanese():
    check_a_course_in_a_console("C.UTF-8", "65001", 65001, "keep_yuck",
                                ((FIRST_MENU_END.decode(), "2"), (FOOD_MENU_END.decode(), "2")), 2)


if __name__ == "__main__":
    if WINE is None:
        print("wine is missing")
        sys.exit(1)
    run_tests([
        test_ctrl_c_written_as_a_key_record_is_a_key_at_a_pause,
        test_releases_and_keys_the_table_skips_leave_a_pause_waiting,
        test_a_held_down_key_is_a_key_press_per_repeat,
        test_every_course_byte_for_byte_without_a_console,
        test_entries_without_a_number_and_ctrl_z,
        test_hostile_input_and_a_full_disk,
        test_a_driver_on_pipes_sees_each_question_before_answering,
        test_the_version_resource_names_the_program,
        test_a_pause_waits_for_a_key_in_a_console,
        test_an_arrow_key_makes_the_next_pause_pass_at_once,
        test_after_a_pause_the_answer_echoes_and_can_be_corrected,
        test_an_english_console_437_shows_japanese,
        test_a_japanese_console_932_shows_japanese,
        test_a_utf8_console_65001_shows_japanese,
        test_each_bell_is_a_console_write_of_its_own_300_ms_after_the_last,
    ])
