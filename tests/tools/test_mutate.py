"""The mutation pass over a small tree, with a build and tests of the
test's own: a file is rebuilt only when its time is later than its
object's, as ninja decides, and a test fails while an object it looks at
holds a mutant's fault. The pass must judge each mutant by its own change
(a reverted file is rebuilt, so the next mutant is not killed by the fault
before it), leave the survivors marked equivalent out of its score, run the
tests the map gives a file first and every other test before it calls a
mutant lived, and call a snippet that stands twice in its file stale, also
when the two overlap across lines, never judging it.

    test_mutate.py MUTATE_PY SCRATCH_DIR"""

import contextlib
import importlib.util
import io
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import finish  # noqa: E402

MUTANTS = """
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

SOURCES = {"console/a.cpp": "a works\n", "console/b.cpp": "b works\n",
           "console/c.cpp": "c works\n", "console/d.cpp": "step\nstep\nstep\n"}

MAP = """
console/a.cpp   a_test
console/        console_test
"""

# Each fake test: its kind, and the objects whose fault it sees.
TESTS = {"a_test": ("unit", {"a.cpp.o"}), "console_test": ("e2e", set()),
         "whole_test": ("e2e", {"a.cpp.o", "c.cpp.o", "d.cpp.o"})}


def objects(scratch):
    return os.path.join(scratch, "build", "ci")


def fake_build(scratch, preset):
    """Each source copied to its object when the source is the newer, then a
    wait for the file clock to pass the objects' time: a real build and its
    tests take far longer than one of its ticks."""
    out = objects(scratch)
    os.makedirs(out, exist_ok=True)
    newest = 0
    for name in SOURCES:
        source = os.path.join(scratch, name)
        target = os.path.join(out, os.path.basename(name) + ".o")
        if not os.path.exists(target) or os.stat(source).st_mtime_ns > os.stat(target).st_mtime_ns:
            with open(source, encoding="utf-8") as f, open(target, "w", encoding="utf-8") as o:
                o.write(f.read())
        newest = max(newest, os.stat(target).st_mtime_ns)
    probe = os.path.join(out, "clock")
    deadline = time.monotonic() + 10  # a tick is milliseconds; only a broken clock reaches this
    while True:
        with open(probe, "w", encoding="utf-8"):
            pass
        if os.stat(probe).st_mtime_ns > newest:
            return True, ""
        if time.monotonic() > deadline:
            sys.exit("the file clock does not move")


def broken_objects(scratch):
    out = objects(scratch)
    return [name for name in sorted(os.listdir(out)) if name.endswith(".o")
            and "fails" in open(os.path.join(out, name), encoding="utf-8").read()]


def fake_selected_tests(scratch, preset):
    return [{"name": name, "properties": [{"name": "LABELS", "value": [kind]}]}
            for name, (kind, _) in TESTS.items()]


# The tests each run was given, with the sources mutated at the time.
runs = []


def mutated(scratch):
    changed = []
    for name, text in SOURCES.items():
        with open(os.path.join(scratch, name), encoding="utf-8") as f:
            if f.read() != text:
                changed.append(os.path.basename(name))
    return changed


def failing(scratch, names):
    broken = set(broken_objects(scratch))
    return sorted(name for name in names if TESTS[name][1] & broken)


def fake_run_tests(scratch, preset, only=None):
    names = sorted(TESTS if only is None else only)
    runs.append((mutated(scratch), names))
    failed = failing(scratch, names)
    return (False, failed[0]) if failed else (True, "")


def fake_failing_tests(scratch, preset):
    return set(failing(scratch, TESTS))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    mutate_py, scratch_dir = sys.argv[1:]
    os.makedirs(scratch_dir, exist_ok=True)
    spec = importlib.util.spec_from_file_location("mutate", mutate_py)
    mutate = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mutate)
    with tempfile.TemporaryDirectory(dir=scratch_dir) as work:
        source = os.path.join(work, "source")
        for name, text in SOURCES.items():
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "w", encoding="utf-8") as f:
                f.write(text)
        mutants = os.path.join(work, "mutants.txt")
        with open(mutants, "w", encoding="utf-8") as f:
            f.write(MUTANTS)
        mapping = os.path.join(work, "mutation_map.txt")
        with open(mapping, "w", encoding="utf-8") as f:
            f.write(MAP)
        mutate.ROOT = source
        mutate.preset_available = lambda preset: None
        mutate.configure = lambda scratch, preset: True
        mutate.build = fake_build
        mutate.selected_tests = fake_selected_tests
        mutate.run_tests = fake_run_tests
        mutate.failing_tests = fake_failing_tests
        sys.argv = [mutate_py, "--list", mutants, "--map", mapping,
                    "--scratch", os.path.join(work, "scratch")]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = mutate.main()
        printed = out.getvalue()

    verdicts = {name: (verdict, detail) for verdict, name, detail
                in re.findall(r"^\[\d+/\d+\] (\S+) +(\S+) +\d+s  (.*)$", printed, re.M)}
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
    score = re.search(r"^score: .*(?=; \d+s$)", printed, re.M)
    unmutated = re.search(r"^the unmutated tree .*", printed, re.M)
    actual = {
        "verdicts": {name: verdicts.get(name) for name in expected["verdicts"]},
        "runs": {name: [names for changed, names in runs if changed == [name + ".cpp"]]
                 for name in expected["runs"]},
        "score": score.group(0) if score else None,
        "unmutated tree": unmutated.group(0) if unmutated else None,
        "exit status": status,
    }
    failures = [f"{key}: {actual[key]!r}, expected {expected[key]!r}"
                for key in expected if actual[key] != expected[key]]
    if failures:
        print(printed)
    finish(failures, "each mutant judged by its own change and by every test before it "
                     "lives; a snippet found twice is stale; the score leaves the equivalent "
                     "one out")


if __name__ == "__main__":
    main()
