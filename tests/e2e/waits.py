"""The one way a test waits for what the program, a terminal or a desktop
brings about: until it comes, failing as soon as it can no longer come, and
otherwise at a limit that only a hang reaches."""

import time

from checks import LOADED, Failure


def wait_for(condition, what, cannot_come=None, between=None, shown=None, seconds=LOADED,
             failure=Failure):
    """Returns what `condition()` returns once it is true.

    `cannot_come()`, looked at after each miss, gives the reason when what is
    awaited can no longer come (the program waits for keys not sent, the
    window closed, ...), and the wait fails at once; the condition is looked
    at once more first, since it may have come meanwhile. `between()` passes
    the time until the next look (20 ms by default), reading what comes if
    the waiter must. `shown()` tells what was there (or None), for the failure,
    which is raised as `failure`."""
    deadline = time.monotonic() + seconds

    def fail(message):
        told = shown() if shown else None
        raise failure(message + (f"; {told}" if told else ""))

    while True:
        got = condition()
        if got:
            return got
        reason = cannot_come() if cannot_come else None
        if reason:
            got = condition()
            if got:
                return got
            fail(f"waited for {what}, but {reason}")
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        if between:
            between()
        else:
            time.sleep(0.02)
