"""The mutation pass over a tree of two files, with a build and tests of
the test's own: a file is rebuilt only when its time is later than its
object's, as ninja decides, and the tests fail while an object holds a
mutant's fault. The pass must judge each mutant by its own change (a
reverted file is rebuilt, so the next mutant is not killed by the fault
before it) and leave the survivors marked equivalent out of its score.

    test_mutate.py MUTATE_PY SCRATCH_DIR"""

import contextlib
import importlib.util
import io
import os
import re
import sys
import tempfile
import time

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
"""

SOURCES = {"console/a.cpp": "a works\n", "console/b.cpp": "b works\n"}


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


def fake_run_tests(scratch, preset, selection=()):
    return (False, "fake_test") if broken_objects(scratch) else (True, "")


def fake_failing_tests(scratch, preset):
    return {"fake_test"} if broken_objects(scratch) else set()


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
        mutate.ROOT = source
        mutate.preset_available = lambda preset: None
        mutate.configure = lambda scratch, preset: True
        mutate.build = fake_build
        mutate.test_labels = lambda scratch, preset: set()
        mutate.run_tests = fake_run_tests
        mutate.failing_tests = fake_failing_tests
        sys.argv = [mutate_py, "--list", mutants, "--scratch", os.path.join(work, "scratch")]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = mutate.main()
        printed = out.getvalue()

    verdicts = {name: verdict for verdict, name
                in re.findall(r"^\[\d+/\d+\] (\S+) +(\S+)", printed, re.M)}
    expected = {
        "verdicts": {"a-broken": "killed", "b-renamed": "lived"},
        "score": "score: 1 of 1 killed (100%), equivalent survivors left out",
        "unmutated tree": "the unmutated tree passes every test",
        "exit status": 0,
    }
    score = re.search(r"^score: .*(?=; \d+s$)", printed, re.M)
    unmutated = re.search(r"^the unmutated tree .*", printed, re.M)
    actual = {
        "verdicts": {name: verdicts.get(name) for name in expected["verdicts"]},
        "score": score.group(0) if score else None,
        "unmutated tree": unmutated.group(0) if unmutated else None,
        "exit status": status,
    }
    if actual != expected:
        print(printed)
        for key in expected:
            if actual[key] != expected[key]:
                print(f"{key}: {actual[key]!r}, expected {expected[key]!r}")
        sys.exit(1)
    print("each mutant judged by its own change; the score leaves the equivalent one out")


if __name__ == "__main__":
    main()
