#!/usr/bin/env python3
"""Mutation pass: does the test suite notice when the program is wrong?

Each mutant in the list is one small change to one source file: an exact
snippet and its replacement. The tree is copied to several scratch trees
that judge the list side by side, each with builds of its own: in a tree each
mutant in turn is applied, built incrementally and run against the tests,
then reverted. A mutant is

  killed        a test failed (or timed out): the suite saw the change
  lived         every test passed: nothing notices this fault
  stale         the snippet is no longer in the file, or not exactly once
                (two finds that overlap count twice): the list wants
                refreshing
  build-failed  the change does not compile: it says nothing about the tests
  skipped       it needs the Windows build and there is no Wine here, or the
                web build and there is no Emscripten or Chromium
  flaky         a test failed once and passed when run again, or it fails on
                the unmutated tree as well: no verdict, run the mutant again
                on a quieter machine

The score is killed / (killed + lived), leaving out the mutants that lived
and are marked equivalent (a change no player can see, with the reason).
Mutants of console/win32/ run against the Windows preset under Wine, those of
web/ and console/web/ against the web preset in headless Chromium; all others
against the ci preset.

tools/mutation_map.txt names the tests that cover each source: a file, or
a folder ending in / for the files directly in it. A mutant runs first the
tests mapped to its file, then those mapped to its folder, then, only if it
lived through them, every other test: the map decides how soon a mutant
dies, never whether it does, and a file that the map does not name runs the
whole suite at once. Within each step the unit tests (label unit) run
first, the GoogleTest cases of a program in one process of it, and every
run stops at the first failing test, ending the tests still running with
it, so a killed mutant costs little. A failing test is run again on its own
as a ctest test; one that passes then makes the mutant flaky, not killed.
Each tree builds a preset unmutated before its first mutant of it. A
preset's whole suite runs once, when its last mutant has been handed out,
in a tree that has judged some of them: a test that fails there too killed
nothing, and its mutants are counted as flaky.

Each tree takes the next mutant when it is free (those marked equivalent,
the slowest, first), of a preset it has built where that keeps the trees
evenly busy, so that a tree builds the Windows or web preset only when that
preset's mutants need another tree. A tree's build and tests run up to three
jobs at a time; by default there are as many trees as that leaves the
machine's cores room for (-j sets the number). The trees are folders 1, 2,
... of the scratch folder, kept between passes so that their builds stay
incremental; each Windows build has its own Wine prefix and server.

    tools/mutate.py [--list tools/mutants.txt] [--map tools/mutation_map.txt]
                    [--only NAME_PART ...] [--scratch DIR] [--report FILE]
                    [-j TREES] [--check]

A developer's tool: it takes a while (a build and a test run per mutant) and
is not part of CI.
"""

import argparse
import collections
import filecmp
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A tree's build and ctest jobs at most: a mutant's tests run in steps, most
# of them a few suites at a time, so cores beyond that serve another tree
# better than this one.
JOBS_PER_TREE = 3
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


def parse_map(path):
    """Each source's tests: lines of a source and the names or kinds of the
    tests that cover it; a source may have several lines."""
    mapping = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            words = raw.split("#", 1)[0].split()
            if len(words) == 1:
                sys.exit(f"{path}:{number}: expected a source and the tests that cover it")
            if words:
                mapping.setdefault(words[0], set()).update(words[1:])
    return mapping


def occurrences(text, snippet):
    """How often `snippet` stands in `text`, counting those that overlap
    (str.count does not): a find of several lines may start again inside
    itself, and then which one a mutant changes is a guess."""
    count, at = 0, text.find(snippet)
    while at != -1:
        count += 1
        at = text.find(snippet, at + 1)
    return count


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


# One failed test is verdict enough: an end-to-end suite stops at its first.
# Its output unbuffered, so that ctest shows each case as it ends.
TEST_ENVIRONMENT = dict(os.environ, STRANGE_CREATURE_FIRST_FAILURE_ENDS="1", PYTHONUNBUFFERED="1")


def run(command, cwd, timeout=None):
    try:
        done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace",
                              timeout=timeout, env=TEST_ENVIRONMENT)
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout if isinstance(e.stdout, str) else (e.stdout or b"").decode(errors="replace")
        return None, out


def process_tree(pid):
    """PID and every process below it, by their parents' ids."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                    # The parent's id follows the command's name in brackets.
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        tree.append(todo.pop())
        todo += children.get(tree[-1], [])
    return tree


def kill_tree(pid):
    """Ends a process and everything it started, as ctest ends a test that
    runs out of time: stopped first, so that nothing forks meanwhile."""
    stopped = set()
    for _ in range(2):
        for each in process_tree(pid) + list(stopped):
            try:
                os.kill(each, signal.SIGSTOP)
                stopped.add(each)
            except OSError:
                pass
    for each in stopped:
        try:
            os.kill(each, signal.SIGKILL)
        except OSError:
            pass


# A failed case as a suite prints it while it runs, after ctest's "N: ": the
# end-to-end harness's line, or the spec reporter's of node's test runner.
CASE_FAILED = re.compile(r"^(\d+): (?:FAILED  \S|\s*\u2716 )")


def run_until_a_test_fails(command, cwd, timeout):
    """run() for ctest, stopped at the first test that fails: (status, output,
    the failing test or "?"). ctest's own --stop-on-failure waits for the
    tests already running, and a suite says it failed only when all its
    cases are done, each waiting out its limits under a mutant; so ctest
    runs verbose, the suites' output unbuffered, and the first failed case a
    suite prints is its failure."""
    process = subprocess.Popen([*command, "--verbose"], cwd=cwd, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace",
                               env=TEST_ENVIRONMENT)
    timer = threading.Timer(timeout, kill_tree, [process.pid])
    timer.start()
    lines = []
    started = {}
    failing = "?"
    try:
        for line in process.stdout:
            lines.append(line)
            start = re.search(r"Start\s+(\d+): (\S+)", line)
            if start:
                started[start.group(1)] = start.group(2)
            case = CASE_FAILED.match(line)
            if case and case.group(1) in started:
                failing = started[case.group(1)]
            elif first_failure(line) != "?":
                failing = first_failure(line)
            if failing != "?":
                kill_tree(process.pid)
                break
    finally:
        timer.cancel()
        process.stdout.close()
        status = process.wait()
    out = "".join(lines)
    if failing != "?":
        return 1, out, failing
    return (None if status < 0 else status), out, first_failure(out)


def configure(scratch, preset):
    if os.path.exists(os.path.join(scratch, "build", preset, "CMakeCache.txt")):
        return True
    status, out = run(["cmake", "--preset", preset], scratch)
    if status != 0:
        print(out[-3000:])
    return status == 0


def build(scratch, preset, jobs):
    status, out = run(["cmake", "--build", "--preset", preset, "-j", str(jobs)], scratch)
    return status == 0, out


def first_failure(output):
    """The first failing test's name in ctest's output, if it names one."""
    match = re.search(r"Test\s+#\d+: (\S+) \.+\**\s*(Failed|Timeout|Exception|Not Run|SEGFAULT|"
                      r"Subprocess aborted|Child aborted|\*\*\*(?!Skipped))", output)
    return match.group(1) if match else "?"


# What the last failing test run of each tree's preset printed, by (tree,
# preset).
failed_output = {}


def selected_tests(scratch, preset):
    """The preset's tests, as ctest describes them, or None when ctest
    cannot list them."""
    status, out = run(["ctest", "--preset", preset, "--show-only=json-v1"], scratch)
    if status != 0 or "{" not in out:
        failed_output[scratch, preset] = out
        return None
    return json.loads(out[out.index("{"):])["tests"]


def properties(test):
    return {prop["name"]: prop["value"] for prop in test.get("properties", [])}


def labels(test):
    return properties(test).get("LABELS", [])


def gtest_case(test):
    """For a test that runs one GoogleTest case and nothing else around it:
    (its program, its folder) and the case; otherwise None."""
    command = test.get("command") or []
    props = properties(test)
    if (len(command) < 2 or not command[1].startswith("--gtest_filter=")
            or set(props) - {"LABELS", "WORKING_DIRECTORY", "SKIP_REGULAR_EXPRESSION"}):
        return None
    return (command[0], props.get("WORKING_DIRECTORY")), command[1].split("=", 1)[1]


def run_gtest_cases(program, cwd, cases):
    """Runs the cases in one process of their program, stopping at the first
    failure: a start per case costs far more than the case on a loaded
    machine. None when all passed, else the first failing case ("?" when
    the program names none)."""
    status, out = run([program, "--gtest_filter=" + ":".join(cases),
                       "--gtest_also_run_disabled_tests", "--gtest_fail_fast"], cwd,
                      timeout=TEST_TIMEOUT)
    if status == 0:
        return None
    match = re.search(r"^\[  FAILED  \] ([^\s,]+)", out, re.M)
    return match.group(1) if match else "?"


def mapped_tests(source, mapping, tests):
    """The names of the tests the map gives `source`, by name or by kind."""
    words = mapping.get(source, set())
    return {test["name"] for test in tests
            if test["name"] in words or words.intersection(labels(test))}


def test_steps(file, mapping, tests):
    """The sets of tests a mutant of FILE runs in turn, with what each is,
    until one fails: its file's tests, its folder's, then all the rest."""
    own = mapped_tests(file, mapping, tests)
    folder = mapped_tests(os.path.dirname(file) + "/", mapping, tests) - own
    rest = {test["name"] for test in tests} - own - folder
    steps = [(names, "") for names in (own, folder) if names]
    if rest:
        steps.append((rest, f"; outside the tests mapped to {file}" if steps else ""))
    return steps


def exact_names(names):
    """A ctest regular expression that matches exactly these test names."""
    return "^(" + "|".join(re.sub(r"([^A-Za-z0-9_/-])", r"[\1]", n) for n in names) + ")$"


def test_costs(scratch, preset):
    """Each test's time in the runs so far, as ctest keeps it."""
    costs = {}
    path = os.path.join(scratch, "build", preset, "Testing", "Temporary", "CTestCostData.txt")
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("---"):
                    break
                name, _, cost = line.rstrip("\n").rpartition(" ")
                try:
                    costs[name.rpartition(" ")[0]] = float(cost)
                except ValueError:
                    pass
    return costs


def run_tests(scratch, preset, jobs, only=None):
    """True when every test named in `only` (all when None) passed; otherwise False
    and the failing test, or None and why there is no verdict (a test that
    passed on a second run). Unit tests first, then the others, the quickest
    first (ctest itself starts the slowest first), as many at a time as the
    jobs allow; every run stops at the first failure. The GoogleTest cases
    of one program run in one process of it, and a case that fails there is
    run again as its own ctest test: that run is the verdict."""
    # The Windows suites run serially under Wine in any case.
    jobs = 1 if preset == "windows" else jobs
    listed = selected_tests(scratch, preset)
    if listed is None:
        return None, "ctest could not list the tests"
    if only is not None:
        listed = [test for test in listed if test["name"] in only]
    unit = [test for test in listed if "unit" in labels(test)]
    for tests in (unit, [test for test in listed if "unit" not in labels(test)]):
        groups = {}
        others = []
        for test in tests:
            case = gtest_case(test)
            if case:
                groups.setdefault(case[0], []).append((case[1], test["name"]))
            else:
                others.append(test["name"])
        runs = []  # (the tests, whether they failed in their program's own run)
        for (program, cwd), cases in groups.items():
            failing = run_gtest_cases(program, cwd, [case for case, _ in cases])
            if failing is not None:
                # The ctest test of the failing case, or all of them when
                # the program named none (a crash).
                names = [n for case, n in cases if case == failing] or [n for _, n in cases]
                runs.append((names, True))
                break
        if not runs:
            costs = test_costs(scratch, preset)
            others.sort(key=lambda name: costs.get(name, 0.0))
            runs = [(others[i:i + jobs], False) for i in range(0, len(others), jobs)]
        for names, from_program in runs:
            status, out, failing = run_until_a_test_fails(
                ["ctest", "--preset", preset, "--stop-on-failure", "--timeout", str(TEST_TIMEOUT),
                 "-j", str(jobs), "-R", exact_names(names)], scratch, timeout=3600)
            if status is None:
                return False, "the test run itself timed out"
            if status == 0:
                if from_program:
                    case = names[0] if len(names) == 1 else "a GoogleTest case"
                    return None, f"{case} failed in its program's run, then passed"
                continue
            failed_output[scratch, preset] = out
            # A test that fails only once under a loaded machine is no
            # verdict: the failing test must fail again on its own.
            if failing != "?" and not from_program:
                again, out, _ = run_until_a_test_fails(
                    ["ctest", "--preset", preset, "--timeout", str(TEST_TIMEOUT),
                     "-R", exact_names([failing])], scratch, timeout=1800)
                if again == 0:
                    return None, f"{failing} failed once, then passed"
                failed_output[scratch, preset] = out
            return False, failing
    return True, ""


def failing_tests(scratch, preset, jobs):
    """The whole suite, every test run: the names of those that failed, or
    None when the run itself did not finish."""
    jobs = 1 if preset == "windows" else jobs
    status, out = run(["ctest", "--preset", preset, "--timeout", str(TEST_TIMEOUT),
                       "-j", str(jobs)], scratch, timeout=3600)
    if status is None:
        return None
    failed_output[scratch, preset] = out
    if status == 0:
        return set()
    listed = out.split("The following tests FAILED:", 1)[-1]
    return set(re.findall(r"^\s*\d+ - (\S+) \(", listed, re.M)) or {"?"}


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


def try_mutant(m, scratch, jobs, mapping, tests):
    path = os.path.join(scratch, m.file)
    if not os.path.exists(path):
        return "stale", "no such file"
    with open(path, encoding="utf-8") as f:
        original = f.read()
    found = occurrences(original, m.find)
    if found != 1:
        return "stale", f"snippet found {found} times"
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(m.find, m.replace))
        built, out = build(scratch, m.preset, jobs)
        if not built:
            errors = [l for l in out.splitlines() if "error:" in l]
            return "build-failed", (errors[0] if errors else out[-200:]).strip()
        for names, outside in test_steps(m.file, mapping, tests):
            passed, failing = run_tests(scratch, m.preset, jobs, names)
            if passed is None:
                return "flaky", failing
            if not passed:
                return "killed", failing + outside
        return "lived", ""
    finally:
        restore(path, original)


def restore(path, text):
    """Puts a file's own text back after its mutant, stamped later than
    anything the mutant's build wrote, so that the next build rebuilds what
    was built from the mutant. The time is read from the precise clock: the
    kernel stamps files from a coarser one, and a file rewritten in the same
    tick as the mutant's last object would get that object's very time,
    which a build takes for up to date."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    now = time.time_ns()
    os.utime(path, ns=(now, now))


def stale_reason(root, m):
    """Why a mutant cannot be applied in the tree at `root`, or None when its
    snippet stands there exactly once."""
    path = os.path.join(root, m.file)
    if not os.path.exists(path):
        return "no such file"
    with open(path, encoding="utf-8") as f:
        found = occurrences(f.read(), m.find)
    return None if found == 1 else f"snippet found {found} times"


def check_snippets(mutants):
    stale = 0
    for m in mutants:
        reason = stale_reason(ROOT, m)
        if reason is not None:
            stale += 1
            print(f"stale  {m.name}: {m.file}: {reason}")
    print(f"{len(mutants) - stale} of {len(mutants)} mutants apply")
    return 1 if stale else 0


def available_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def plan_trees(cores, wanted, mutants):
    """(trees, jobs of each): `wanted` trees, or by default as many as give
    each JOBS_PER_TREE of the cores, never more trees than mutants to judge;
    each tree's jobs are its part of the cores, at most JOBS_PER_TREE."""
    trees = wanted if wanted else cores // JOBS_PER_TREE
    trees = max(1, min(trees, mutants))
    return trees, max(1, min(JOBS_PER_TREE, cores // trees))


class Tree:
    """A scratch copy of the source tree with builds of its own: it judges
    one mutant at a time."""

    def __init__(self, number, path, jobs):
        self.number = number
        self.path = path
        self.jobs = jobs
        self.tests = {}  # each preset built here unmutated: its tests as ctest lists them


# What one of a preset's mutants is guessed to take before any is judged,
# and what a tree's first build of it takes, in seconds: the Windows and web
# mutants die in slower suites, under Wine and in browsers. The guess counts
# as GUESS_WEIGHT mutants judged, so that the first few, a second each or
# several minutes, do not swing the share of trees by themselves.
GUESSED_MUTANT_SECONDS = {"ci": 30, "windows": 120, "web": 60}
GUESS_WEIGHT = 3
FIRST_BUILD_SECONDS = {"ci": 60, "windows": 60, "web": 30}


class Pass:
    """What the trees share: the mutants still to hand out, by preset, the
    verdicts, and each preset's closing run of the unmutated suite."""

    def __init__(self, total):
        self.lock = threading.Lock()
        self.total = total
        self.waiting = {}
        self.busy = collections.Counter()  # the trees judging a mutant of each preset
        self.spent = {}  # each preset's judged mutants: their seconds, their number
        self.closing = {}  # each preset's closing run: "to run", "running", or its failures
        self.results = {}  # by mutant name: [mutant, status, line, detail]
        self.failure = None  # why the pass stops

    def hand_out(self, m):
        self.waiting.setdefault(m.preset, collections.deque()).append(m)
        self.spent.setdefault(m.preset, [0.0, 0])
        self.closing[m.preset] = "to run"

    def next_task(self, tree):
        """What `tree` does next: ("mutant", preset, mutant) or ("closing",
        preset, None), or None when nothing is left for it. A mutant is of
        the preset that most needs another tree: the one whose mutants left
        would take longest per tree judging them, counting this one, less a
        first build of it for a tree that has not built it."""
        with self.lock:
            if self.failure is not None:
                return None
            # A preset whose mutants are all handed out has its closing run
            # first, in a tree that has it built, while the others still judge.
            for preset, state in self.closing.items():
                if state == "to run" and not self.waiting[preset] and preset in tree.tests:
                    self.closing[preset] = "running"
                    return "closing", preset, None
            best, best_need = None, 0.0
            for preset, waiting in self.waiting.items():
                if not waiting:
                    continue
                seconds, judged = self.spent[preset]
                each = ((GUESSED_MUTANT_SECONDS[preset] * GUESS_WEIGHT + seconds)
                        / (GUESS_WEIGHT + judged))
                need = len(waiting) * each / (self.busy[preset] + 1)
                if preset not in tree.tests:
                    need -= FIRST_BUILD_SECONDS[preset]
                if best is None or need > best_need:
                    best, best_need = preset, need
            if best is None:
                return None
            self.busy[best] += 1
            return "mutant", best, self.waiting[best].popleft()

    def record(self, m, status, detail, seconds, judged=True):
        with self.lock:
            if judged:
                self.busy[m.preset] -= 1
                self.spent[m.preset][0] += seconds
                self.spent[m.preset][1] += 1
            if status == "lived" and m.equivalent:
                detail = "equivalent: " + m.equivalent
            line = f"{status:<13}{m.name:<44}{seconds:5.0f}s  {detail}"
            self.results[m.name] = [m, status, line, detail]
            print(f"[{len(self.results)}/{self.total}] {line}", flush=True)

    def closed(self, preset, failing):
        with self.lock:
            self.closing[preset] = failing

    def fail(self, why):
        with self.lock:
            if self.failure is None:
                self.failure = why


def borrow_test_costs(scratch, preset):
    """A new tree's ctest knows none of its tests' times, and its first
    mutants would run the slowest tests as soon as the quickest; the source
    tree's own build, where there is one, knows them."""
    relative = os.path.join("build", preset, "Testing", "Temporary", "CTestCostData.txt")
    if os.path.exists(os.path.join(ROOT, relative)) and not os.path.exists(
            os.path.join(scratch, relative)):
        os.makedirs(os.path.dirname(os.path.join(scratch, relative)), exist_ok=True)
        shutil.copyfile(os.path.join(ROOT, relative), os.path.join(scratch, relative))


def prepare(tree, preset):
    """Configures and builds the unmutated preset in the tree and lists its
    tests; None, or why it cannot."""
    t0 = time.monotonic()
    ok = configure(tree.path, preset)
    borrow_test_costs(tree.path, preset)
    if ok:
        ok, out = build(tree.path, preset, tree.jobs)
        if not ok:
            print(out[-3000:])
    if not ok:
        return f"the {preset} build fails without any mutant (in {tree.path})"
    tests = selected_tests(tree.path, preset)
    if not tests:
        print(failed_output.get((tree.path, preset), "")[-3000:])
        return f"ctest lists no tests of the {preset} preset (in {tree.path})"
    tree.tests[preset] = tests
    print(f"tree {tree.number}: the {preset} preset built, {len(tests)} tests, "
          f"{time.monotonic() - t0:.0f}s", flush=True)
    return None


def closing_run(tree, preset):
    """The whole suite of the preset in the unmutated tree: the tests that
    failed (empty when none did), or None when the run did not finish."""
    if not build(tree.path, preset, tree.jobs)[0]:
        return f"the {preset} build fails after the last mutant (in {tree.path})", None
    t0 = time.monotonic()
    failing = failing_tests(tree.path, preset, tree.jobs)
    if failing is None or failing:
        print(failed_output.get((tree.path, preset), "")[-3000:])
        print(f"the unmutated {preset} tree fails: {', '.join(sorted(failing or {'?'}))}"
              + (" (its test run did not finish)" if failing is None else ""), flush=True)
    print(f"tree {tree.number}: the unmutated {preset} suite, {time.monotonic() - t0:.0f}s",
          flush=True)
    return None, failing


def judge(tree, shared, mapping):
    """A tree's part of the pass: mutants and closing runs until none is
    left for it."""
    try:
        os.makedirs(tree.path, exist_ok=True)
        sync_tree(ROOT, tree.path)
        # The web build's packages are only read: the scratch tree borrows them.
        modules = os.path.join(tree.path, "node_modules")
        if os.path.isdir(os.path.join(ROOT, "node_modules")) and not os.path.lexists(modules):
            os.symlink(os.path.join(ROOT, "node_modules"), modules)
        while True:
            task = shared.next_task(tree)
            if task is None:
                return
            kind, preset, m = task
            if preset not in tree.tests:
                why = prepare(tree, preset)
                if why is not None:
                    shared.fail(why)
                    return
            if kind == "mutant":
                t0 = time.monotonic()
                status, detail = try_mutant(m, tree.path, tree.jobs, mapping, tree.tests[preset])
                shared.record(m, status, detail, time.monotonic() - t0)
            else:
                why, failing = closing_run(tree, preset)
                if why is not None:
                    shared.fail(why)
                    return
                shared.closed(preset, failing)
    except BaseException:  # a fault of the tool's own: the pass stops, saying where
        shared.fail(traceback.format_exc())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--list", default=os.path.join(ROOT, "tools", "mutants.txt"))
    parser.add_argument("--map", default=os.path.join(ROOT, "tools", "mutation_map.txt"),
                        help="the tests that cover each source")
    parser.add_argument("--only", nargs="*", default=[],
                        help="run only mutants whose name contains one of these")
    parser.add_argument("--scratch", default=os.path.join(
        os.environ.get("TMPDIR", "/tmp"), f"strange-creature-mutants-{os.getuid()}"),
        help="where the scratch trees are kept, one folder each")
    parser.add_argument("-j", "--trees", type=int, default=0,
                        help="how many trees judge the list side by side (by default the "
                             f"machine's cores divided by {JOBS_PER_TREE})")
    parser.add_argument("--report", help="also write the results to this file")
    parser.add_argument("--check", action="store_true",
                        help="only list the mutants whose snippet is not exactly once in the tree")
    args = parser.parse_args()
    if args.trees < 0:
        parser.error("-j takes a number of trees, 1 or more")

    mutants = parse_list(args.list)
    mapping = parse_map(args.map)
    if args.only:
        mutants = [m for m in mutants if any(part in m.name for part in args.only)]
    if args.check:
        return check_snippets(mutants)

    started = time.monotonic()
    missing = {preset: preset_available(preset) for preset in ("ci", "windows", "web")}
    shared = Pass(len(mutants))
    # The mutants marked equivalent are handed out first: they live through
    # every test, the longest to judge, and a tree that ended the pass on one
    # would hold up its end.
    for m in sorted(mutants, key=lambda m: not m.equivalent):
        stale = stale_reason(ROOT, m)
        if stale is not None:
            shared.record(m, "stale", stale, 0, judged=False)
        elif missing[m.preset] is not None:
            shared.record(m, "skipped", missing[m.preset], 0, judged=False)
        else:
            shared.hand_out(m)
    to_judge = len(mutants) - len(shared.results)
    count, jobs = plan_trees(available_cores(), args.trees, to_judge)
    print(f"{len(mutants)} mutants, {to_judge} to judge in {count} scratch trees of "
          f"{jobs} jobs each, under {args.scratch}", flush=True)
    trees = [Tree(n, os.path.join(args.scratch, str(n)), jobs) for n in range(1, count + 1)]
    threads = [threading.Thread(target=judge, args=(tree, shared, mapping), daemon=True)
               for tree in trees] if to_judge else []
    for thread in threads:
        thread.start()
    try:
        for thread in threads:
            while thread.is_alive():
                thread.join(1)
    except KeyboardInterrupt:
        shared.fail("interrupted")
        raise
    if shared.failure is not None:
        sys.exit(shared.failure)

    # The whole suite of the unmutated tree, run once per preset: a test
    # that fails there as well killed nothing, and a run that did not
    # finish leaves every kill of the preset in doubt.
    broken = {preset: failing or {"?"} for preset, failing in shared.closing.items()
              if failing is None or failing}
    unjudged = [m.name for m in mutants if m.name not in shared.results]
    if unjudged:
        sys.exit(f"no verdict for {len(unjudged)} mutants: {', '.join(unjudged)}")
    results = [shared.results[m.name] for m in mutants]
    for result in results:
        m, status, _, detail = result
        if status == "killed" and m.preset in broken:
            test = detail.split(";")[0]
            if test in broken[m.preset] or "?" in broken[m.preset] or test == "?":
                result[1] = "flaky"
                result[2] = (f"{'flaky':<13}{m.name:<44}{'':5} {test} fails on the unmutated "
                             "tree too")
                print(result[2])

    def count(status, equivalent=None):
        return sum(1 for m, s, *_ in results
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
        + f", equivalent survivors left out; {time.monotonic() - started:.0f}s"
        + f" in {len(threads)} trees of {jobs} jobs",
        "the unmutated tree " + ("fails: " + "; ".join(
            f"{preset}: {', '.join(sorted(tests))}" for preset, tests in broken.items())
            if broken else "passes every test"),
    ]
    lived_lines = [line for m, s, line, _ in results if s == "lived"]
    if lived_lines:
        print("\nlived:")
        for line in lived_lines:
            print("  " + line)
    print("\n" + "\n".join(summary))
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write("\n".join(line for _, _, line, _ in results) + "\n\n" + "\n".join(summary) + "\n")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
