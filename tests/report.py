"""How the release and tool test scripts end: each failure on a line of its
own, marked FAILED as the end-to-end suites mark theirs (tools/mutate.py
stops a run at the first such line), and exit status 1; otherwise one line
saying what passed. A script that cannot run here for want of a tool skips
with status 77, which its test declares as SKIP_RETURN_CODE."""

import sys

SKIPPED = 77


def finish(failures, passed):
    """Ends the script: failed when `failures` holds any, else `passed`."""
    for failure in failures:
        print("FAILED  " + failure)
    if failures:
        sys.exit(1)
    print(passed)


def skip(reason):
    print("skip: " + reason)
    sys.exit(SKIPPED)
