"""How an end-to-end test says what it found: checks that fail it or skip
it, the limits its waits have, and the runner that runs a suite's tests and
prints a line for each."""

import os
import sys

# Upper bounds for waits: reached only when something hangs, also on two
# cores shared with other builds and a CPU-bound load; and kitty drawing in
# software under Xvfb.
LOADED = 60  # seconds
# A whole run of the program that waits for no one (no terminal to pause
# on, or every key sent at once) takes well under a second.
UNATTENDED_RUN = 20  # seconds
# Orca starts slowly on a machine shared by several builds.
SCREEN_READER_LOADED = 120  # seconds
# How long a check that something does not happen watches; see
# TerminalSide.quiet_for().
QUIET = 0.4  # seconds
# How often a wait looks whether the program waits for keys the test has not
# typed; see WaitWatch.
WAIT_CHECK = 0.25  # seconds


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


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
