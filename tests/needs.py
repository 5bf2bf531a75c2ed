"""How a test that cannot run here says so, the same way in every runner
(tests/e2e/checks.py, tests/report.py, tests/web/run.mjs):

- each skipped test, or case, prints a line starting with "skip" that says
  what is missing and which Debian package has it (from tools/needs.txt);
- a script with any case skipped and none failed exits with SKIPPED (77),
  which ctest, told by SKIP_RETURN_CODE, reports as "Not Run (Skipped)",
  listed at the end with these lines (tests/skipped.py);
- where STRANGE_CREATURE_REQUIRE_ALL=1 (as in CI), a skip fails the script
  instead: a machine short of a tool can never pass."""

import os
import shutil
import sys

SKIPPED = 77
REQUIRE_ALL = os.environ.get("STRANGE_CREATURE_REQUIRE_ALL") == "1"
NEEDS_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools",
                          "needs.txt")


def _read_needs():
    """(the package of each program, the (kind, input, charmap) of each
    locale), as tools/needs.txt lists them."""
    packages, locales = {}, {}
    with open(NEEDS_FILE, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if len(words) < 3 or words[0].startswith("#"):
                continue
            kind, what, name, *details = words
            if what == "package":
                for program in details:
                    packages.setdefault(program, name)
            elif what == "locale":
                locales.setdefault(name, (kind, *details))
    return packages, locales


PACKAGES, LOCALES = _read_needs()


def package_of(program):
    return PACKAGES.get(program)


def missing_programs(programs):
    """Of `programs`, those not found on PATH (or, for a path, not there),
    and the Debian packages that have them."""
    missing = [p for p in programs if shutil.which(p) is None]
    packages = sorted({package_of(p) for p in missing if package_of(p)})
    return missing, packages


def missing_programs_reason(missing, packages):
    names = ", ".join(missing)
    verb = "is" if len(missing) == 1 else "are"
    if packages:
        return f"{names} {verb} not installed (apt-get install {' '.join(packages)})"
    return f"{names} {verb} not installed"


def missing_locale_reason(name, charmap):
    kind = LOCALES.get(name, ("ci",))[0]
    return (f"locale {name} is missing (tools/setup.sh {kind} makes it: localedef -i ja_JP "
            f"-f {charmap} {name})")


def install_hint(packages):
    """The closing line of a script that skipped: what would let it run."""
    hint = "tools/setup.sh KIND installs all that a kind of test needs (tools/needs.txt)"
    if packages:
        return f"to run what was skipped: apt-get install {' '.join(sorted(set(packages)))}; {hint}"
    return f"to run what was skipped: see above; {hint}"


def skip_status():
    """The exit status of a script that skipped and failed nothing: SKIPPED,
    or a failure when every test must run."""
    if REQUIRE_ALL:
        print("FAILED  skipped, and STRANGE_CREATURE_REQUIRE_ALL=1 asks for every test to run")
        return 1
    return SKIPPED


def main(arguments):
    """`needs.py --run PROGRAM,... -- COMMAND...`: runs COMMAND when every
    program is installed, else skips as the runners do; for a test whose
    command is a program that may be missing (a Windows test's Wine)."""
    if len(arguments) < 4 or arguments[0] != "--run" or arguments[2] != "--":
        sys.exit(main.__doc__)
    missing, packages = missing_programs(arguments[1].split(","))
    if missing:
        print("skip: " + missing_programs_reason(missing, packages))
        print("skip: " + install_hint(packages))
        sys.exit(skip_status())
    os.execvp(arguments[3], arguments[3:])


if __name__ == "__main__":
    main(sys.argv[1:])
