"""How an end-to-end test says what it found: checks that fail it or skip
it, the limits its waits have, and the runner that runs a suite's tests and
prints a line for each.

A test that cannot run here (a program, a locale or a display missing)
raises Skip, best through need() or skip_without_locale(), which name what
to install. The runner goes on with the other tests, prints "skip    NAME:
REASON" for it and, when nothing failed, exits with status 77, which the
suite's ctest entry declares as SKIP_RETURN_CODE: ctest then shows the
whole suite as skipped, never as passed, even when some of its tests ran,
and lists the skip lines after its summary (tests/skipped.py). With
STRANGE_CREATURE_REQUIRE_ALL=1, as in CI, a skipped test fails the suite.
A new suite follows the same rule by ending with run_tests()."""

import os
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import needs  # noqa: E402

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
    """The test cannot run here; `packages`: the Debian packages that would
    let it."""

    def __init__(self, reason, packages=()):
        super().__init__(reason)
        self.packages = list(packages)


def need(*programs):
    """Skips the test unless every one of `programs` is installed, naming
    those missing and their packages."""
    missing, packages = needs.missing_programs(programs)
    if missing:
        raise Skip(needs.missing_programs_reason(missing, packages), packages)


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
    packages = []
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
            packages += e.packages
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
    if failed:
        sys.exit(1)
    if skipped:
        print("skip    " + needs.install_hint(packages))
        sys.exit(needs.skip_status())
    sys.exit(0)
