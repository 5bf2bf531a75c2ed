"""How the release and tool test scripts end: each failure on a line of its
own, marked FAILED as the end-to-end suites mark theirs (tools/mutate.py
stops a run at the first such line), and exit status 1; otherwise one line
saying what passed. A script that cannot run here for want of a program
skips as the end-to-end suites do (tests/needs.py): a line starting "skip"
that names the package to install, and exit status 77, which its test
declares as SKIP_RETURN_CODE; a failure instead where
STRANGE_CREATURE_REQUIRE_ALL=1. Checks skipped inside a script that ran the
rest are passed to finish(), which skips the script the same way once
nothing has failed."""

import sys

import needs

SKIPPED = needs.SKIPPED


def finish(failures, passed, skipped=()):
    """Ends the script: failed when `failures` holds any, skipped when
    `skipped` (the reasons of checks that could not run) does, else
    `passed`."""
    for failure in failures:
        print("FAILED  " + failure)
    if failures:
        sys.exit(1)
    if skipped:
        for reason in skipped:
            print("skip: " + reason)
        print("skip: " + needs.install_hint([]))
        sys.exit(needs.skip_status())
    print(passed)


def skip(reason, packages=()):
    """Ends a script that cannot run here."""
    print("skip: " + reason)
    print("skip: " + needs.install_hint(packages))
    sys.exit(needs.skip_status())


def need(*programs):
    """Skips the script unless every one of `programs` is installed."""
    missing, packages = needs.missing_programs(programs)
    if missing:
        skip(needs.missing_programs_reason(missing, packages), packages)


def missing(program):
    """The reason for a check that needs `program`, for finish()'s skipped,
    or None when it is installed."""
    absent, packages = needs.missing_programs([program])
    return needs.missing_programs_reason(absent, packages) if absent else None
