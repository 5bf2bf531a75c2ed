"""The end-to-end tests' common helpers in one import, for a test that
wants them all. Each lives in the module for its concern:

    checks          Failure, Skip, check, need, run_tests and the waits' limits
    waits           wait_for, the one way to wait for something to come
    story_texts     the story's texts from story/texts.hpp, and their landmarks
    courses         the courses' answers and golden files
    processes       the program without a terminal, its state in /proc, WaitWatch
    kept_off        how long processes waited for a CPU, to excuse a late event
    terminal_modes  what a terminal's mode says: a pause's, or line mode
    pty_job         the program as a shell's job on a pseudo-terminal
    slow_link       a slow link to a scripted terminal
    x_windows       real terminal windows on a virtual X server"""

from checks import (FIRST_FAILURE_ENDS, LOADED, QUIET, WAIT_CHECK, Failure, Skip, check, need,
                    run_tests)
from courses import COURSES, GOLDEN, golden, golden_text
from kept_off import KeptOff, waiting_to_run
from processes import (READ_SYSCALL, SYSCALLS, WaitWatch, context_switches, controlling_terminal,
                       has_ended, input_wait, is_terminal, locale_exists,
                       nothing_but_the_terminal_can_wake, process_state, read_at_least,
                       run_without_terminal, skip_without_locale, stop_processes, terminal_of,
                       waits_in_read)
from pty_job import (DEVICE_ATTRIBUTES, DEVICE_ATTRIBUTES_QUESTION, JOB_SHELL, KEY_REPORT_QUERIES,
                     KITTY_ANSWER, KITTY_OFF, KITTY_ON, TerminalJob, TerminalSide,
                     become_session_of_terminal, read_terminal, readable, terminal_job,
                     without_queries)
from slow_link import SlowLink
from story_texts import (BURN_END, CLEAR_END, CREATURE_GONE, DISPOSAL_MENU_END, ENCOUNTER_START,
                         FIRST_MENU_END, FOOD_MENU_END, FOOD_MENU_START, OPENING_END, TEXTS,
                         THE_END, WRAP_END, YUCK, first_line, last_line)
from terminal_modes import in_line_mode, in_single_key_mode
from waits import wait_for
from x_windows import XSession, start_virtual_display

__all__ = [name for name in dir() if not name.startswith("_")]
