"""The built program, standard input from a file and no controlling terminal:
the whole output of every course, byte for byte, in each encoding."""

import os
import subprocess
import sys

from checks import check, run_tests
from courses import COURSES, golden
from processes import read_at_least, run_without_terminal, skip_without_locale

BINARY = sys.argv[1]


def check_course(course, lang, encoding):
    result = run_without_terminal(BINARY, COURSES[course], lang)
    check(result.returncode == 0, f"{course} in {lang}: exit status {result.returncode}")
    check(result.stderr == b"", f"{course} in {lang}: wrote to standard error {result.stderr!r}")
    expected = golden(course, encoding)
    check(result.stdout == expected,
          f"{course} in {lang}: output differs at byte "
          f"{next((i for i, (a, b) in enumerate(zip(result.stdout, expected)) if a != b), min(len(result.stdout), len(expected)))}"
          f" ({len(result.stdout)} bytes, expected {len(expected)})")


def test_every_course_in_utf8():
    for course in COURSES:
        check_course(course, "C.UTF-8", "utf-8")


def test_a_locale_that_cannot_show_japanese_gets_utf8():
    check_course("burn", "C", "utf-8")


def check_every_course_in_japanese_locale(locale, charmap, codec):
    skip_without_locale(locale, charmap)
    for course in COURSES:
        check_course(course, locale, codec)


def test_every_course_in_shift_jis():
    check_every_course_in_japanese_locale("ja_JP.SJIS", "SHIFT_JIS", "cp932")


def test_every_course_in_euc_jp():
    check_every_course_in_japanese_locale("ja_JP.eucJP", "EUC-JP", "euc_jp")


def test_entries_without_a_number():
    # Empty input: both answers keep their start values (the paper).
    check_course_with_input(b"", "wrap")
    # A word at the first menu, then the disposal entry fails on it too.
    check_course_with_input(b"abc\n", "wrap")
    # 1 and a letter: the disposal branch, whose entry fails on the letter.
    check_course_with_input(b"1x\n1\n", "wrap")
    # A lone sign and Enter: the next entry reads the next line.
    check_course_with_input(b"-\n1\n", "burn")
    # Both answers on one line.
    check_course_with_input(b"2 1\n", "keep_feed")
    check_course_with_input(b"02\n+1\n", "keep_feed")


def check_course_with_input(stdin_bytes, course):
    result = run_without_terminal(BINARY, stdin_bytes)
    check(result.returncode == 0 and result.stderr == b"", f"{stdin_bytes!r}: status or errors")
    check(result.stdout == golden(course), f"{stdin_bytes!r}: expected the course {course}")


def test_a_driver_on_pipes_sees_each_question_before_answering():
    env = {"PATH": os.environ.get("PATH", ""), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    proc = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    expected = golden("keep_feed")
    first_menu_end = len(golden("silent"))
    try:
        shown = read_at_least(proc.stdout, first_menu_end)
        check(shown == expected[:first_menu_end], "the first menu was not shown before the answer")
        proc.stdin.write(b"2\n")
        proc.stdin.flush()
        keep_and_menu_end = expected.index("とてもよく".encode()) - first_menu_end
        shown = read_at_least(proc.stdout, keep_and_menu_end)
        check(shown == expected[first_menu_end:first_menu_end + keep_and_menu_end],
              "the food menu was not shown before the second answer")
        proc.stdin.write(b"1\n")
        proc.stdin.close()
        rest = proc.stdout.read()
        check(shown + rest == expected[first_menu_end:], "the rest of the course differs")
        check(proc.wait(timeout=10) == 0, "exit status")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    run_tests([
        test_every_course_in_utf8,
        test_a_locale_that_cannot_show_japanese_gets_utf8,
        test_every_course_in_shift_jis,
        test_every_course_in_euc_jp,
        test_entries_without_a_number,
        test_a_driver_on_pipes_sees_each_question_before_answering,
    ])
