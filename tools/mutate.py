#!/usr/bin/env python3
"""Mutation pass: does the test suite notice when the program is wrong?

Each mutant in the list is one small change to one source file: an exact
snippet and its replacement. The tree is copied once to a scratch directory;
there each mutant in turn is applied, built incrementally and run against the
tests, then reverted. A mutant is

  killed        a test failed (or timed out): the suite saw the change
  lived         every test passed: nothing notices this fault
  stale         the snippet is no longer in the file, or not exactly once:
                the list wants refreshing
  build-failed  the change does not compile: it says nothing about the tests
  skipped       it needs the Windows build and there is no Wine here, or the
                web build and there is no Emscripten or Chromium
  flaky         an end-to-end suite failed once and passed when run again:
                no verdict, run the mutant again on a quieter machine

The score is killed / (killed + lived), leaving out the mutants that lived
and are marked equivalent (a change no player can see, with the reason).
Mutants of console/win32/ run against the Windows preset under Wine, those of
web/ and console/web/ against the web preset in headless Chromium; all others
against the ci preset. The unit tests run first and every run stops at
the first failure, so a killed mutant costs little.

    tools/mutate.py [--list tools/mutants.txt] [--only NAME_PART ...]
                    [--scratch DIR] [--report FILE] [--check]

A developer's tool: it takes a while (a build and a test run per mutant) and
is not part of CI.
"""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JOBS = "2"  # the machines this runs on are small and shared
# What is not source: never copied to the scratch tree, never deleted there.
NOT_SOURCE = {".git", "build", "node_modules"}
TEST_TIMEOUT = 120  # seconds for a test without a limit of its own (the unit tests)


class Mutant:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.file = None
        self.find = None
        self.replace = None
        self.why = ""
        self.equivalent = None  # the reason, for a change no player can see

    @property
    def preset(self):
        if self.file.startswith("console/win32/"):
            return "windows"
        if self.file.startswith(("web/", "console/web/")):
            return "web"
        return "ci"


def parse_list(path):
    """Blocks of "key: value" lines under a "[name]" line. find and replace
    may be given on several lines each; they are joined with line feeds. The
    one space after the colon is not part of the value."""
    mutants = []
    current = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            header = re.fullmatch(r"\[([A-Za-z0-9_.-]+)\]", line)
            if header:
                current = Mutant(header.group(1), number)
                mutants.append(current)
                continue
            key, sep, value = line.partition(":")
            if current is None or not sep or key not in ("file", "find", "replace", "why",
                                                          "equivalent"):
                sys.exit(f"{path}:{number}: expected [name] or file/find/replace/why/equivalent")
            value = value[1:] if value.startswith(" ") else value
            if key in ("find", "replace"):
                before = getattr(current, key)
                value = value if before is None else before + "\n" + value
            setattr(current, key, value)
    names = set()
    for m in mutants:
        if m.file is None or m.find is None or m.replace is None:
            sys.exit(f"{path}:{m.line}: [{m.name}] needs file, find and replace")
        if m.name in names:
            sys.exit(f"{path}:{m.line}: [{m.name}] named twice")
        names.add(m.name)
    return mutants


def sync_tree(source, scratch):
    """Makes the scratch tree's sources equal to the source tree's, touching
    only files that differ so that the build there stays incremental."""
    for directory, subdirs, files in os.walk(source):
        subdirs[:] = [d for d in subdirs if d not in NOT_SOURCE]
        relative = os.path.relpath(directory, source)
        target_dir = os.path.join(scratch, relative)
        os.makedirs(target_dir, exist_ok=True)
        for name in files:
            src = os.path.join(directory, name)
            dst = os.path.join(target_dir, name)
            if not os.path.exists(dst) or not filecmp.cmp(src, dst, shallow=False):
                shutil.copy2(src, dst)
                os.utime(dst)  # newer than anything built from the old copy
    for directory, subdirs, files in os.walk(scratch):
        subdirs[:] = [d for d in subdirs if d not in NOT_SOURCE]
        relative = os.path.relpath(directory, scratch)
        for name in files:
            if not os.path.exists(os.path.join(source, relative, name)):
                os.remove(os.path.join(directory, name))


def run(command, cwd, timeout=None):
    try:
        done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace",
                              timeout=timeout)
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout if isinstance(e.stdout, str) else (e.stdout or b"").decode(errors="replace")
        return None, out


def configure(scratch, preset):
    if os.path.exists(os.path.join(scratch, "build", preset, "CMakeCache.txt")):
        return True
    status, out = run(["cmake", "--preset", preset], scratch)
    if status != 0:
        print(out[-3000:])
    return status == 0


def build(scratch, preset):
    status, out = run(["cmake", "--build", "--preset", preset, "-j", JOBS], scratch)
    return status == 0, out


def first_failure(output):
    """The first failing test's name in ctest's output, if it names one."""
    match = re.search(r"Test\s+#\d+: (\S+) \.+\**\s*(Failed|Timeout|Exception|Not Run|SEGFAULT|"
                      r"Subprocess aborted|Child aborted|\*\*\*)", output)
    return match.group(1) if match else "?"


# What the last failing test run of each preset printed.
failed_output = {}


def run_tests(scratch, preset):
    """True when every test passed; otherwise False and the failing test, or
    None and the test when it passed on a second run. Unit tests first,
    stopping at the first failure, then the end-to-end suites."""
    # The Windows suites run serially under Wine in any case.
    jobs = ["-j", "1"] if preset == "windows" else ["-j", JOBS]
    for selection in (["-E", "^e2e_"], ["-R", "^e2e_"]):
        status, out = run(["ctest", "--preset", preset, "--stop-on-failure",
                           "--timeout", str(TEST_TIMEOUT), *jobs, *selection], scratch,
                          timeout=1800)
        if status is None:
            return False, "the test run itself timed out"
        if status != 0:
            if "No tests were found" in out:
                continue
            failing = first_failure(out)
            # A suite that fails only once under a loaded machine is no
            # verdict: the failing test must fail again on its own.
            failed_output[preset] = out
            if failing != "?" and selection[0] == "-R":
                again, out = run(["ctest", "--preset", preset, "--timeout", str(TEST_TIMEOUT),
                                  "--output-on-failure", "-R", f"^{failing}$"], scratch,
                                 timeout=1800)
                if again == 0:
                    return None, failing
                failed_output[preset] = out
            return False, failing
    return True, ""


def preset_available(preset):
    """The tools a preset's build and tests need, or None when they are all
    here."""
    if preset == "windows" and not ((shutil.which("wine") or shutil.which("wine64")) and
                                    shutil.which("x86_64-w64-mingw32-g++")):
        return "no Wine or MinGW here"
    if preset == "web":
        if not (shutil.which("emcc") and shutil.which("node") and shutil.which("chromium")):
            return "no Emscripten, Node.js or Chromium here"
        if not os.path.isdir(os.path.join(ROOT, "node_modules")):
            return "no node_modules here (npm ci)"
    return None


def try_mutant(m, scratch):
    path = os.path.join(scratch, m.file)
    if not os.path.exists(path):
        return "stale", "no such file"
    with open(path, encoding="utf-8") as f:
        original = f.read()
    occurrences = original.count(m.find)
    if occurrences != 1:
        return "stale", f"snippet found {occurrences} times"
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(m.find, m.replace))
        built, out = build(scratch, m.preset)
        if not built:
            errors = [l for l in out.splitlines() if "error:" in l]
            return "build-failed", (errors[0] if errors else out[-200:]).strip()
        passed, failing = run_tests(scratch, m.preset)
        if passed is None:
            return "flaky", failing + " failed once, then passed"
        return ("lived", "") if passed else ("killed", failing)
    finally:
        # Written afresh, so newer than the mutant's objects: the next build
        # rebuilds it.
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)


def check_snippets(mutants):
    stale = 0
    for m in mutants:
        path = os.path.join(ROOT, m.file)
        found = 0
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                found = f.read().count(m.find)
        if found != 1:
            stale += 1
            print(f"stale  {m.name}: {m.file}: snippet found {found} times")
    print(f"{len(mutants) - stale} of {len(mutants)} mutants apply")
    return 1 if stale else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--list", default=os.path.join(ROOT, "tools", "mutants.txt"))
    parser.add_argument("--only", nargs="*", default=[],
                        help="run only mutants whose name contains one of these")
    parser.add_argument("--scratch", default=os.path.join(
        os.environ.get("TMPDIR", "/tmp"), f"strange-creature-mutants-{os.getuid()}"))
    parser.add_argument("--report", help="also write the results to this file")
    parser.add_argument("--check", action="store_true",
                        help="only list the mutants whose snippet is not exactly once in the tree")
    args = parser.parse_args()

    mutants = parse_list(args.list)
    if args.only:
        mutants = [m for m in mutants if any(part in m.name for part in args.only)]
    if args.check:
        return check_snippets(mutants)
    print(f"{len(mutants)} mutants; scratch tree {args.scratch}")
    os.makedirs(args.scratch, exist_ok=True)
    sync_tree(ROOT, args.scratch)
    # The web build's packages are only read: the scratch tree borrows them.
    modules = os.path.join(args.scratch, "node_modules")
    if os.path.isdir(os.path.join(ROOT, "node_modules")) and not os.path.exists(modules):
        os.symlink(os.path.join(ROOT, "node_modules"), modules)

    missing = {preset: preset_available(preset) for preset in ("ci", "windows", "web")}
    presets = sorted({m.preset for m in mutants if missing[m.preset] is None})
    for preset in presets:
        # The unmutated tree must build and pass, or no result means anything.
        ok = configure(args.scratch, preset)
        if ok:
            ok, out = build(args.scratch, preset)
            if not ok:
                print(out[-3000:])
        if not ok:
            sys.exit(f"the {preset} build fails without any mutant")
        passed, failing = run_tests(args.scratch, preset)
        if not passed:
            print(failed_output.get(preset, "")[-3000:])
            sys.exit(f"the {preset} tests fail without any mutant: {failing}"
                     + (" (once)" if passed is None else ""))

    results = []
    started = time.monotonic()
    for i, m in enumerate(mutants, 1):
        t0 = time.monotonic()
        if missing[m.preset] is not None:
            status, detail = "skipped", missing[m.preset]
        else:
            status, detail = try_mutant(m, args.scratch)
        if status == "lived" and m.equivalent:
            detail = "equivalent: " + m.equivalent
        line = f"{status:<13}{m.name:<44}{time.monotonic() - t0:5.0f}s  {detail}"
        print(f"[{i}/{len(mutants)}] {line}", flush=True)
        results.append((m, status, line))

    def count(status, equivalent=None):
        return sum(1 for m, s, _ in results
                   if s == status and (equivalent is None or bool(m.equivalent) == equivalent))

    killed = count("killed")
    lived = count("lived", False)
    scored = killed + lived
    summary = [
        f"killed {count('killed')}, lived {count('lived')} "
        f"({count('lived', True)} of them marked equivalent), stale {count('stale')}, "
        f"build-failed {count('build-failed')}, skipped {count('skipped')}, "
        f"flaky {count('flaky')}",
        f"score: {killed} of {scored} killed"
        + (f" ({100 * killed / scored:.0f}%)" if scored else "")
        + f", equivalent survivors left out; {time.monotonic() - started:.0f}s",
    ]
    lived_lines = [line for m, s, line in results if s == "lived"]
    if lived_lines:
        print("\nlived:")
        for line in lived_lines:
            print("  " + line)
    print("\n" + "\n".join(summary))
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write("\n".join(line for _, _, line in results) + "\n\n" + "\n".join(summary) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
