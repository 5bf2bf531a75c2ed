"""Lines on a terminal built on VTE, which names itself in VTE_VERSION: after
each line of a text the program asks the terminal to catch up (the device
attributes) and waits a little for its answer, so that VTE hands each line
to the screen reader on its own. The answers never show, keys typed
meanwhile are kept, and the screen is the same as anywhere. Outside VTE not
a byte changes."""

import os
import sys
import tempfile

from checks import check, run_tests
from courses import golden_text
from pty_job import DEVICE_ATTRIBUTES, DEVICE_ATTRIBUTES_QUESTION, terminal_job
from story_texts import ENCOUNTER_START, FIRST_MENU_END, OPENING_END, TEXTS, first_line

BINARY = os.path.abspath(sys.argv[1])

# The silent course from its encounter on, as the screen shows it.
SILENT = golden_text("silent")
ENCOUNTER_LINES = SILENT[SILENT.index(TEXTS["TEXT_ENCOUNTER"]):]
FIRST_MENU_START = first_line("TEXT_FIRST_MENU")
ATE_WELL = first_line("TEXT_ATE_WELL")


def under_vte(directory):
    """The program as a terminal built on VTE starts it."""
    wrapper = os.path.join(directory, "strange-creature")
    with open(wrapper, "w") as f:
        f.write(f"#!/bin/sh\nVTE_VERSION=7006 exec {BINARY}\n")
    os.chmod(wrapper, 0o755)
    return wrapper


class Answering:
    """Answers each device attributes question as a terminal would."""

    def __init__(self, job):
        self.job = job
        self.answered = 0

    def __call__(self):
        asked = self.job.raw.count(DEVICE_ATTRIBUTES_QUESTION)
        while self.answered < asked:
            self.job.send(DEVICE_ATTRIBUTES)
            self.answered += 1


def play_to_the_first_menu(job, answer, typed_meanwhile=b""):
    job.expect(OPENING_END)
    job.wait_until(job.in_single_key_mode, what="the opening pause")
    answer()
    job.send(b"x" + typed_meanwhile)
    job.wait_until(lambda: (answer(), FIRST_MENU_END in job.output[job.matched:])[1],
                   what="the first menu")
    job.expect(FIRST_MENU_END)


def test_under_vte_each_line_is_followed_by_a_question_never_shown():
    with tempfile.TemporaryDirectory() as directory, \
            terminal_job(under_vte(directory)) as job:
        answer = Answering(job)
        play_to_the_first_menu(job, answer)
        encounter_at = job.raw.index(ENCOUNTER_START)
        written = job.raw[encounter_at:]
        # The first line of each text at least: how many more lines get
        # theirs depends on how soon this terminal answers, since a text
        # waits 50 ms at most.
        for line in (ENCOUNTER_START, FIRST_MENU_START):
            check(line + b"\r\n" + DEVICE_ATTRIBUTES_QUESTION in written,
                  f"no question after {line.decode()!r}: {written[:200]!r}")
        job.send(b"3\n")
        job.wait_until(lambda: (answer(), job.ended())[1], what="the end")
        check(job.finish() == 0, "exit status")
        shown = job.output.replace(b"\r\n", b"\n")
        check(ENCOUNTER_LINES.encode() in shown, "the screen differs from the story's")
        check(DEVICE_ATTRIBUTES[1:] not in job.output, "an answer was shown")
        check(job.mode() == job.mode_before, "terminal mode changed after exit")


def test_keys_typed_while_the_lines_wait_answer_the_menu():
    # The keys come with the pause's key, while the encounter's lines wait
    # for their answers: the 2 answers the first menu, the 1 the second.
    with tempfile.TemporaryDirectory() as directory, \
            terminal_job(under_vte(directory)) as job:
        answer = Answering(job)
        play_to_the_first_menu(job, answer, typed_meanwhile=b"2\n1\n")
        job.wait_until(lambda: (answer(), ATE_WELL in job.output)[1],
                       what="the keys typed ahead to answer both menus")
        job.wait_until(lambda: (answer(), job.in_single_key_mode())[1],
                       what="the clear ending's pause")
        job.send(b"x")
        job.wait_until(lambda: (answer(), job.ended())[1], what="the end")
        check(job.finish() == 0, "exit status")
        check(job.mode() == job.mode_before, "terminal mode changed after exit")


def test_outside_vte_lines_go_out_as_they_are():
    with terminal_job(BINARY) as job:
        answer = Answering(job)
        play_to_the_first_menu(job, answer)
        written = job.raw[job.raw.index(ENCOUNTER_START):]
        check(b"\x1b" not in written, f"the encounter was written with more: {written[:120]!r}")
        job.send(b"3\n")
        check(job.finish() == 0, "exit status")


if __name__ == "__main__":
    run_tests([
        test_under_vte_each_line_is_followed_by_a_question_never_shown,
        test_keys_typed_while_the_lines_wait_answer_the_menu,
        test_outside_vte_lines_go_out_as_they_are,
    ])
