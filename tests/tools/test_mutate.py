"""The mutation pass over small trees, with a build and tests of the test's
own: a file is rebuilt only when its time is later than its object's, as
ninja decides, and a test fails while an object it looks at holds a mutant's
fault.

One tree alone must judge each mutant by its own change (a reverted file is
rebuilt, so the next mutant is not killed by the fault before it), leave the
survivors marked equivalent out of its score, run the tests the map gives a
file first and every other test before it calls a mutant lived, and call a
snippet that stands twice in its file stale, also when the two overlap
across lines, never judging it.

Several trees side by side must judge every mutant once, in one tree, none
lost and none twice, while more than one of them works; build a preset only
in trees that judge its mutants; run each preset's unmutated suite once, in
an unmutated tree that has built it; and count a kill by a test that fails
there too as flaky, whichever tree made it.

    test_mutate.py MUTATE_PY SCRATCH_DIR"""

import collections
import contextlib
import importlib.util
import io
import os
import re
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import finish  # noqa: E402

# --- One tree: the judgement of each mutant -----------------------------------

ONE_TREE_MUTANTS = """
[a-broken]
file: console/a.cpp
find: a works
replace: a fails
why: the tests see it

[b-renamed]
file: console/b.cpp
find: b works
replace: b still works
why: nothing anyone sees
equivalent: the tests look only for a failure

[c-seen-elsewhere]
file: console/c.cpp
find: c works
replace: c fails
why: only a test that the map does not give c.cpp or its folder sees it

[d-twice]
file: console/d.cpp
find: step
replace: fails
why: which of the three steps would change is a guess

[d-twice-across-lines]
file: console/d.cpp
find: step
find: step
replace: fails
why: the two lines stand twice, overlapping: which pair would change is a guess
"""

ONE_TREE_SOURCES = {"console/a.cpp": "a works\n", "console/b.cpp": "b works\n",
                    "console/c.cpp": "c works\n", "console/d.cpp": "step\nstep\nstep\n"}

MAP = """
console/a.cpp   a_test
console/        console_test
console/win32/  w_test
"""

# Each fake test of each preset: its kind, and the objects whose fault it sees.
ONE_TREE_TESTS = {"ci": {"a_test": ("unit", {"a.cpp.o"}), "console_test": ("e2e", set()),
                         "whole_test": ("e2e", {"a.cpp.o", "c.cpp.o", "d.cpp.o"})}}

# --- Side by side: many mutants, two presets ------------------------------------

# Sources a, c and w hold a number of lines each; a mutant per line breaks
# it (a, w) or changes it unseen (c).
SIDE_BY_SIDE_SOURCES = {
    "console/a.cpp": "".join(f"a{n} works\n" for n in range(8)),
    "console/c.cpp": "".join(f"c{n} works\n" for n in range(4)),
    "console/win32/w.cpp": "".join(f"w{n} works\n" for n in range(3)),
}
SIDE_BY_SIDE_MUTANTS = "".join(
    f"\n[{name}{n}-{'broken' if name != 'c' else 'unseen'}]\nfile: {path}\nfind: {name}{n} works\n"
    f"replace: {name}{n} {'fails' if name != 'c' else 'still works'}\nwhy: a test sees it\n"
    + ("equivalent: nothing looks at c\n" if name == "c" else "")
    for name, path, lines in (("a", "console/a.cpp", 8), ("c", "console/c.cpp", 4),
                              ("w", "console/win32/w.cpp", 3))
    for n in range(lines))
SIDE_BY_SIDE_TESTS = {"ci": {"a_test": ("unit", {"a.cpp.o"}), "console_test": ("e2e", set())},
                      "windows": {"w_test": ("e2e", {"w.cpp.o"})}}

# --- Side by side: a test that fails without any mutant -------------------------

BROKEN_SOURCES = {"console/a.cpp": "a works\n", "console/e.cpp": "e fails already\n"}
BROKEN_MUTANTS = """
[a-broken]
file: console/a.cpp
find: a works
replace: a fails
why: the tests see it

[e-changed]
file: console/e.cpp
find: already
replace: still
why: only a test that fails anyway would see it
"""
BROKEN_TESTS = {"ci": {"a_test": ("unit", {"a.cpp.o"}), "e_test": ("e2e", {"e.cpp.o"})}}


class FakeProject:
    """A build and tests of the test's own for one pass, and every call the
    pass made to them."""

    def __init__(self, sources, tests, trees_at_once=1):
        self.sources = sources
        self.tests = tests
        self.lock = threading.Lock()
        self.configured = []  # (tree, preset)
        self.jobs = set()  # the jobs every build and test run was given
        self.runs = []  # (tree, preset, sources and lines mutated at the time, the tests given)
        self.closing = []  # (tree, preset, sources mutated at the time)
        # The trees that have run tests, and how many must have before any
        # goes on: only trees that work side by side ever get that far.
        self.testing_trees = set()
        self.trees_at_once = trees_at_once
        self.all_testing = threading.Event()
        self.side_by_side = True

    def tree(self, scratch):
        return os.path.basename(scratch)

    def configure(self, scratch, preset):
        with self.lock:
            self.configured.append((self.tree(scratch), preset))
        return True

    def build(self, scratch, preset, jobs):
        """Each source copied to its object when the source is the newer, then
        a wait for the file clock to pass the objects' time: a real build and
        its tests take far longer than one of its ticks."""
        with self.lock:
            self.jobs.add(jobs)
        out = os.path.join(scratch, "build", preset)
        os.makedirs(out, exist_ok=True)
        newest = 0
        for name in self.sources:
            source = os.path.join(scratch, name)
            target = os.path.join(out, os.path.basename(name) + ".o")
            if (not os.path.exists(target)
                    or os.stat(source).st_mtime_ns > os.stat(target).st_mtime_ns):
                with open(source, encoding="utf-8") as f, open(target, "w", encoding="utf-8") as o:
                    o.write(f.read())
            newest = max(newest, os.stat(target).st_mtime_ns)
        probe = os.path.join(out, "clock")
        deadline = time.monotonic() + 10  # a tick is milliseconds; only a broken clock gets here
        while True:
            with open(probe, "w", encoding="utf-8"):
                pass
            if os.stat(probe).st_mtime_ns > newest:
                return True, ""
            if time.monotonic() > deadline:
                sys.exit("the file clock does not move")

    def selected_tests(self, scratch, preset):
        return [{"name": name, "properties": [{"name": "LABELS", "value": [kind]}]}
                for name, (kind, _) in self.tests[preset].items()]

    def mutated(self, scratch):
        """The sources that differ from their own text, by name."""
        changed = []
        for name, text in self.sources.items():
            with open(os.path.join(scratch, name), encoding="utf-8") as f:
                if f.read() != text:
                    changed.append(os.path.basename(name))
        return changed

    def mutated_lines(self, scratch):
        """The lines of the sources that differ from their own text."""
        changed = []
        for name, text in self.sources.items():
            with open(os.path.join(scratch, name), encoding="utf-8") as f:
                changed += sorted(set(f.read().splitlines()) - set(text.splitlines()))
        return changed

    def failing(self, scratch, preset, names):
        out = os.path.join(scratch, "build", preset)
        broken = {name for name in os.listdir(out) if name.endswith(".o")
                  and "fails" in open(os.path.join(out, name), encoding="utf-8").read()}
        return sorted(name for name in names if self.tests[preset][name][1] & broken)

    def run_tests(self, scratch, preset, jobs, only=None):
        with self.lock:
            self.jobs.add(jobs)
            self.runs.append((self.tree(scratch), preset, self.mutated(scratch),
                              self.mutated_lines(scratch),
                              sorted(self.tests[preset] if only is None else only)))
            self.testing_trees.add(self.tree(scratch))
            if len(self.testing_trees) >= self.trees_at_once:
                self.all_testing.set()
        # Held until enough trees test at once; a pass that judges one mutant
        # after the other never gets there.
        if not self.all_testing.wait(30):
            self.side_by_side = False
            self.all_testing.set()
        failed = self.failing(scratch, preset, self.tests[preset] if only is None else only)
        return (False, failed[0]) if failed else (True, "")

    def failing_tests(self, scratch, preset, jobs):
        with self.lock:
            self.jobs.add(jobs)
            self.closing.append((self.tree(scratch), preset, self.mutated(scratch)))
        return set(self.failing(scratch, preset, self.tests[preset]))


def run_pass(mutate_py, work, project, mutants_text, arguments, cores=15):
    """A whole pass of a fresh copy of the tool over the fake project:
    (what it printed, its exit status)."""
    spec = importlib.util.spec_from_file_location("mutate", mutate_py)
    mutate = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mutate)
    source = os.path.join(work, "source")
    for name, text in project.sources.items():
        os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
        with open(os.path.join(source, name), "w", encoding="utf-8") as f:
            f.write(text)
    mutants = os.path.join(work, "mutants.txt")
    with open(mutants, "w", encoding="utf-8") as f:
        f.write(mutants_text)
    mapping = os.path.join(work, "mutation_map.txt")
    with open(mapping, "w", encoding="utf-8") as f:
        f.write(MAP)
    mutate.ROOT = source
    mutate.available_cores = lambda: cores
    mutate.preset_available = lambda preset: None
    mutate.configure = project.configure
    mutate.build = project.build
    mutate.selected_tests = project.selected_tests
    mutate.run_tests = project.run_tests
    mutate.failing_tests = project.failing_tests
    sys.argv = [mutate_py, "--list", mutants, "--map", mapping,
                "--scratch", os.path.join(work, "scratch"), *arguments]
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            status = mutate.main()
        except SystemExit as e:
            status = e.code
        except Exception as e:  # noqa: BLE001 - a crash is this pass's outcome, not the test's
            status = f"crashed: {e!r}"
    return out.getvalue(), status


VERDICT = re.compile(r"^\[\d+/\d+\] (\S+) +(\S+) +\d+s  (.*)$", re.M)
SCORE = re.compile(r"^score: .*(?=; \d+s in \d+ trees of \d+ jobs$)", re.M)
UNMUTATED = re.compile(r"^the unmutated tree .*", re.M)
FLAKY = re.compile(r"^flaky +(\S+) +(\S+) fails on the unmutated tree too$", re.M)


def differences(expected, actual, printed):
    failures = [f"{key}: {actual[key]!r}, expected {expected[key]!r}"
                for key in expected if actual[key] != expected[key]]
    if failures:
        print(printed)
    return failures


def one_tree(mutate_py, work):
    project = FakeProject(ONE_TREE_SOURCES, ONE_TREE_TESTS)
    printed, status = run_pass(mutate_py, work, project, ONE_TREE_MUTANTS, ["-j", "1"])
    verdicts = {name: (verdict, detail) for verdict, name, detail in VERDICT.findall(printed)}
    expected = {
        "verdicts": {
            "a-broken": ("killed", "a_test"),
            "b-renamed": ("lived", "equivalent: the tests look only for a failure"),
            "c-seen-elsewhere": ("killed",
                                 "whole_test; outside the tests mapped to console/c.cpp"),
            "d-twice": ("stale", "snippet found 3 times"),
            "d-twice-across-lines": ("stale", "snippet found 2 times"),
        },
        # The file's own tests first, then its folder's, then the rest.
        "runs": {
            "a": [["a_test"]],
            "b": [["console_test"], ["a_test", "whole_test"]],
            "c": [["console_test"], ["a_test", "whole_test"]],
        },
        "score": "score: 2 of 2 killed (100%), equivalent survivors left out",
        "unmutated tree": "the unmutated tree passes every test",
        "exit status": 0,
    }
    score = SCORE.search(printed)
    unmutated = UNMUTATED.search(printed)
    actual = {
        "verdicts": {name: verdicts.get(name) for name in expected["verdicts"]},
        "runs": {name: [names for _, _, changed, _, names in project.runs
                        if changed == [name + ".cpp"]]
                 for name in expected["runs"]},
        "score": score.group(0) if score else None,
        "unmutated tree": unmutated.group(0) if unmutated else None,
        "exit status": status,
    }
    return differences(expected, actual, printed)


def side_by_side(mutate_py, work):
    project = FakeProject(SIDE_BY_SIDE_SOURCES, SIDE_BY_SIDE_TESTS, trees_at_once=3)
    printed, status = run_pass(mutate_py, work, project, SIDE_BY_SIDE_MUTANTS, ["-j", "3"],
                               cores=6)
    names = re.findall(r"^\[(\S+)\]$", SIDE_BY_SIDE_MUTANTS, re.M)
    verdicts = collections.defaultdict(list)
    for verdict, name, detail in VERDICT.findall(printed):
        verdicts[name].append(verdict)
    # The trees whose tests saw each mutant's line: one, unless it was
    # judged twice.
    judged_in = collections.defaultdict(set)
    for tree, _, _, changed, _ in project.runs:
        for line in changed:
            judged_in[line.split()[0]].add(tree)
    windows_trees = {tree for tree, preset in project.configured if preset == "windows"}
    expected = {
        "each mutant's verdicts": {name: ["killed" if not name.startswith("c") else "lived"]
                                   for name in names},
        "verdict lines": len(names),
        "trees that applied each mutant": {name.split("-")[0]: 1 for name in names},
        "trees testing at once": True,
        "trees": {"1", "2", "3"},
        "jobs of each build and test run": {2},
        "presets configured twice in a tree": [],
        "windows mutants tested in trees without the windows build": [],
        "windows built in trees that judged none of its mutants": [],
        "closing runs": [("ci", []), ("windows", [])],
        "closing runs in trees that judged none of that preset's mutants": [],
        "score": "score: 11 of 11 killed (100%), equivalent survivors left out",
        "exit status": 0,
    }
    score = SCORE.search(printed)
    configured = collections.Counter(project.configured)
    actual = {
        "each mutant's verdicts": {name: verdicts.get(name) for name in names},
        "verdict lines": len(VERDICT.findall(printed)),
        "trees that applied each mutant": {name.split("-")[0]: len(judged_in[name.split("-")[0]])
                                           for name in names},
        "trees testing at once": project.side_by_side,
        "trees": {tree for tree, *_ in project.runs},
        "jobs of each build and test run": project.jobs,
        "presets configured twice in a tree": sorted(k for k, n in configured.items() if n > 1),
        "windows mutants tested in trees without the windows build": sorted(
            tree for tree, preset, *_ in project.runs
            if preset == "windows" and tree not in windows_trees),
        "windows built in trees that judged none of its mutants": sorted(
            windows_trees - {tree for tree, preset, *_ in project.runs if preset == "windows"}),
        "closing runs": sorted((preset, changed) for _, preset, changed in project.closing),
        "closing runs in trees that judged none of that preset's mutants": sorted(
            (tree, preset) for tree, preset, _ in project.closing
            if (tree, preset) not in {(tree, preset) for tree, preset, *_ in project.runs}),
        "score": score.group(0) if score else None,
        "exit status": status,
    }
    return differences(expected, actual, printed)


def broken_without_mutants(mutate_py, work):
    project = FakeProject(BROKEN_SOURCES, BROKEN_TESTS, trees_at_once=2)
    printed, status = run_pass(mutate_py, work, project, BROKEN_MUTANTS, [], cores=6)
    expected = {
        "flaky": [("e-changed", "e_test")],
        "unmutated tree": "the unmutated tree fails: ci: e_test",
        "closing runs": 1,
        "trees": {"1", "2"},
        "exit status": 1,
    }
    unmutated = UNMUTATED.search(printed)
    actual = {
        "flaky": FLAKY.findall(printed),
        "unmutated tree": unmutated.group(0) if unmutated else None,
        "closing runs": len(project.closing),
        "trees": {tree for tree, *_ in project.runs},
        "exit status": status,
    }
    return differences(expected, actual, printed)


def planned_trees(mutate_py):
    """How many trees a machine's cores give, and the jobs of each."""
    spec = importlib.util.spec_from_file_location("mutate", mutate_py)
    mutate = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mutate)
    cases = [
        # cores, -j (0: not given), mutants to judge: trees, jobs of each
        ((15, 0, 226), (5, 3)),
        ((2, 0, 226), (1, 2)),
        ((1, 0, 226), (1, 1)),
        ((15, 0, 2), (2, 3)),  # no tree without a mutant
        ((15, 8, 226), (8, 1)),
        ((15, 1, 226), (1, 3)),  # one tree takes no more than its steps use
        ((4, 3, 226), (3, 1)),
    ]
    return [f"plan_trees{arguments} is {mutate.plan_trees(*arguments)}, expected {plan}"
            for arguments, plan in cases if mutate.plan_trees(*arguments) != plan]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    mutate_py, scratch_dir = sys.argv[1:]
    os.makedirs(scratch_dir, exist_ok=True)
    failures = planned_trees(mutate_py)
    for scenario in (one_tree, side_by_side, broken_without_mutants):
        with tempfile.TemporaryDirectory(dir=scratch_dir) as work:
            failures += [f"{scenario.__name__}: {failure}"
                         for failure in scenario(mutate_py, work)]
    finish(failures, "each mutant judged once, by its own change and by every test before it "
                     "lives, in trees side by side; a snippet found twice is stale; the score "
                     "leaves the equivalent one out; the unmutated suite runs once per preset")


if __name__ == "__main__":
    main()
