"""What the tests that skipped in ctest's last run need, printed after its
summary (ctest runs this after the tests: see cmake/skips.cmake), since
ctest shows a skipped test's output nowhere else. Each skipping runner
prints lines starting with "skip" (tests/needs.py); this gathers them from
Testing/Temporary/LastTest.log.

    skipped.py BUILD_DIR KIND     (KIND: of tools/needs.txt, for tools/setup.sh)"""

import os
import re
import sys

HINT = "to run what was skipped: "
# A runner's skip line: "skip    CASE: REASON" (an end-to-end suite's
# case), "skip: REASON" (a script's), or GoogleTest's.
SKIP_LINE = re.compile(r"^(?:skip {4}\S+: |skip: |skip {4}|\[  SKIPPED \] )(.*)$")


def skip_reasons(log):
    """(test name, what it needs) for each test whose output has skip lines,
    in the log's order: the packages its runner asks for, and each reason
    that names no package (a locale, say) once."""
    found = []
    name, lines, in_output = None, [], False
    for line in log.splitlines():
        started = re.match(r"^\d+/\d+ Test: (.+)$", line)
        if started:
            name, lines, in_output = started.group(1), [], False
        elif line == "Output:":
            in_output = True
        elif line == "<end of output>":
            in_output = False
            if name and lines:
                found.append((name, summary(lines)))
            name = None
        elif in_output:
            skip = SKIP_LINE.match(line)
            if skip:
                lines.append(skip.group(1))
    return found


def summary(lines):
    hints = [line[len(HINT):].split(";")[0] for line in lines if line.startswith(HINT)]
    packages = [hint for hint in hints if hint.startswith("apt-get install")]
    reasons = []
    for line in lines:
        if line.startswith(HINT) or (packages and "apt-get install" in line):
            continue
        if line not in reasons:
            reasons.append(line)
    return packages + reasons


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    # While ctest still runs, as when it runs this, the log has its
    # temporary name.
    log = os.path.join(sys.argv[1], "Testing", "Temporary", "LastTest.log")
    if os.path.exists(log + ".tmp"):
        log += ".tmp"
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            found = skip_reasons(f.read())
    except FileNotFoundError:
        return
    if not found:
        return
    print(f"\nWhat the skipped tests need (tools/setup.sh {sys.argv[2]} installs all of it):")
    for name, reasons in found:
        print(f"  {name}: " + "; ".join(reasons))


if __name__ == "__main__":
    main()
