"""How a test that cannot run says so, and the setup that lets it run.

The runners (tests/e2e/checks.py, tests/report.py, tests/web/run.mjs, and
tests/needs.py --run for a bare command) on small suites of the test's
own: a suite with a case skipped and none failed exits 77 with a line
naming the missing program's package; a failure wins over a skip; with
STRANGE_CREATURE_REQUIRE_ALL=1 a skip fails. ctest's
closing list of what the skipped tests need (tests/skipped.py) on a log of
the test's own. Every program a test asks for has its package in
tools/needs.txt. And tools/setup.sh, with apt-get, sudo, dpkg-query,
locale and localedef played by scripts that write down how they were
called: only what is missing installed, through sudo when not root,
nothing run when nothing is missing, a locale judged made by its being
there (Shift_JIS's localedef exits 1 when it has made it).

    test_skips.py SOURCE_DIR SCRATCH_DIR"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
from report import finish  # noqa: E402
import needs  # noqa: E402

SOURCE_DIR, SCRATCH_DIR = sys.argv[1:3] if len(sys.argv) == 3 else (None, None)
NOT_THERE = "strange-creature-no-such-program"

E2E_SUITE = """
import sys
sys.path.insert(0, {e2e!r})
from checks import Failure, need, run_tests
def passes(): pass
def fails(): raise Failure("wrong")
def skips(): need({not_there!r}, "tmux")
run_tests([{tests}])
"""

# (the suite's tests, STRANGE_CREATURE_REQUIRE_ALL, exit status, lines it must print)
E2E_CASES = [
    ("passes", False, 0, ["1 passed, 0 failed, 0 skipped"]),
    ("passes, skips", False, 77,
     [f"skip    skips: {NOT_THERE}, tmux are not installed (apt-get install tmux)",
      "1 passed, 0 failed, 1 skipped",
      "skip    to run what was skipped: apt-get install tmux"]),
    ("skips, fails", False, 1, ["FAILED  fails: wrong"]),
    ("passes, skips", True, 1, ["FAILED  skipped, and STRANGE_CREATURE_REQUIRE_ALL=1"]),
    ("passes", True, 0, []),
]

REPORT_SCRIPT = """
import sys
sys.path.insert(0, {tests!r})
from report import finish, need, skip
{body}
"""

REPORT_CASES = [
    ('finish([], "all well")', False, 0, ["all well"]),
    ('need("tmux", "cc")', False, 77, ["skip: tmux, cc are not installed (apt-get install "
                                       "build-essential tmux)"]),
    ('skip("no display here")', False, 77, ["skip: no display here"]),
    ('finish([], "all well", ["a check: tmux is missing"])', False, 77,
     ["skip: a check: tmux is missing"]),
    ('finish(["broken"], "all well", ["a check: tmux is missing"])', False, 1, ["FAILED  broken"]),
    ('finish([], "all well", ["a check: tmux is missing"])', True, 1,
     ["FAILED  skipped, and STRANGE_CREATURE_REQUIRE_ALL=1"]),
    ('need("tmux")', True, 1, ["skip: tmux is not installed"]),
]

# A suite gets its arguments as the page's suites get the site's folder.
WEB_SUITE = """
import test from 'node:test';
test('runs', () => {
  if (process.argv[2] !== 'site') throw new Error(`arguments: ${process.argv.slice(2)}`);
});
{more}
"""

# (more cases, the runner's --needs, REQUIRE_ALL, exit status, lines it must print)
WEB_CASES = [
    ("", "", False, 0, []),
    ("", f"{NOT_THERE},Xvfb", False, 77,
     [f"skip: {NOT_THERE}, Xvfb are not installed (apt-get install xvfb)"]),
    ("test('in WebKit', { skip: 'WebKitWebDriver is missing' }, () => {});", "", False, 77,
     ["skip    in WebKit: WebKitWebDriver is missing"]),
    ("test('in WebKit', { skip: 'WebKitWebDriver is missing' }, () => {});\n"
     "test('broken', () => { throw new Error('wrong'); });", "", False, 1, []),
    ("test('in WebKit', { skip: 'WebKitWebDriver is missing' }, () => {});", "", True, 1,
     ["FAILED  skipped, and STRANGE_CREATURE_REQUIRE_ALL=1"]),
]


def environment(require_all, path):
    env = {k: v for k, v in os.environ.items() if k != "STRANGE_CREATURE_REQUIRE_ALL"}
    env["PATH"] = path
    if require_all:
        env["STRANGE_CREATURE_REQUIRE_ALL"] = "1"
    return env


def judge(failures, what, done, status, lines):
    problems = []
    if done.returncode != status:
        problems.append(f"exit status {done.returncode}, not {status}")
    for line in lines:
        if not any(printed.startswith(line) for printed in done.stdout.splitlines()):
            problems.append(f"does not print {line!r}")
    if problems:
        failures.append(f"{what}: {'; '.join(problems)}\n{done.stdout}{done.stderr}")


def check_runners(work, failures):
    """The three runners on suites of the test's own, with nothing on PATH
    but an empty folder: every program a suite asks for is missing."""
    nothing = os.path.join(work, "nothing")
    os.makedirs(nothing)
    script = os.path.join(work, "suite.py")
    for tests, require_all, status, lines in E2E_CASES:
        with open(script, "w", encoding="utf-8") as f:
            f.write(E2E_SUITE.format(e2e=os.path.join(TESTS, "e2e"), not_there=NOT_THERE,
                                     tests=tests))
        done = subprocess.run([sys.executable, script], capture_output=True, text=True,
                              env=environment(require_all, nothing), timeout=60)
        judge(failures, f"end-to-end suite of {tests} (REQUIRE_ALL {require_all})", done,
              status, lines)
    for body, require_all, status, lines in REPORT_CASES:
        with open(script, "w", encoding="utf-8") as f:
            f.write(REPORT_SCRIPT.format(tests=TESTS, body=body))
        done = subprocess.run([sys.executable, script], capture_output=True, text=True,
                              env=environment(require_all, nothing), timeout=60)
        judge(failures, f"script ending {body} (REQUIRE_ALL {require_all})", done, status, lines)
    # A command run only when its programs are there, with its own status.
    run = [sys.executable, os.path.join(TESTS, "needs.py"), "--run"]
    exits_3 = [sys.executable, "-c", "import sys; sys.exit(3)"]
    for programs, require_all, status, lines in [
            (f"{NOT_THERE},tmux", False, 77, [f"skip: {NOT_THERE}, tmux are not installed "
                                              "(apt-get install tmux)"]),
            ("tmux", True, 1, ["FAILED  skipped, and STRANGE_CREATURE_REQUIRE_ALL=1"]),
            (sys.executable, True, 3, [])]:
        done = subprocess.run([*run, programs, "--", *exits_3], capture_output=True, text=True,
                              env=environment(require_all, nothing), timeout=60)
        judge(failures, f"needs.py --run {programs} (REQUIRE_ALL {require_all})", done, status,
              lines)
    node = shutil.which("node")
    if node is None:
        return "node"
    suite = os.path.join(work, "suite_test.mjs")
    for more, needed, require_all, status, lines in WEB_CASES:
        with open(suite, "w", encoding="utf-8") as f:
            f.write(WEB_SUITE.replace("{more}", more))
        done = subprocess.run([node, os.path.join(TESTS, "web", "run.mjs"),
                               *(["--needs", needed] if needed else []), suite, "site"],
                              capture_output=True, text=True, cwd=work,
                              env=environment(require_all, nothing), timeout=120)
        judge(failures, f"page suite {more!r} needing {needed!r} (REQUIRE_ALL {require_all})",
              done, status, lines)
    return None


LAST_TEST_LOG = """Start testing: Jan 01 00:00 UTC
----------------------------------------------------------
1/3 Testing: e2e_courses
1/3 Test: e2e_courses
Command: "python3" "test_courses.py"
Output:
----------------------------------------------------------
ok      test_a_course
skip    test_in_shift_jis: locale ja_JP.SJIS is missing (tools/setup.sh e2e makes it)
skip    test_in_euc_jp: locale ja_JP.eucJP is missing (tools/setup.sh e2e makes it)
1 passed, 0 failed, 2 skipped
skip    to run what was skipped: see above; tools/setup.sh ci installs all that the tests need
<end of output>
Test time =   1.00 sec
----------------------------------------------------------
Test Passed.
----------------------------------------------------------

2/3 Testing: e2e_faults
2/3 Test: e2e_faults
Output:
----------------------------------------------------------
ok      test_skipping_nothing
<end of output>
Test Passed.

3/3 Testing: e2e_real_terminals
3/3 Test: e2e_real_terminals
Output:
----------------------------------------------------------
skip    keys: kitty: Xvfb is not installed (apt-get install xvfb); xterm: Xvfb is not installed (apt-get install xvfb)
skip    stops: kitty: Xvfb is not installed (apt-get install xvfb)
skip    to run what was skipped: apt-get install xvfb; tools/setup.sh ci installs all that the tests need
<end of output>
Test Passed.
"""

SKIPPED_LIST = """
What the skipped tests need (tools/setup.sh ci installs all of it):
  e2e_courses: locale ja_JP.SJIS is missing (tools/setup.sh e2e makes it); locale ja_JP.eucJP is missing (tools/setup.sh e2e makes it)
  e2e_real_terminals: apt-get install xvfb
"""


def check_skipped_list(work, failures):
    """What ctest prints after its summary: each skipped test once, with the
    packages its runner names or, for what no package has, its reasons; a
    test that skipped nothing is not in it, and a run that skipped nothing
    prints nothing. While ctest runs, the log has its temporary name."""
    build = os.path.join(work, "build")
    logs = os.path.join(build, "Testing", "Temporary")
    os.makedirs(logs)
    skipped_py = os.path.join(TESTS, "skipped.py")
    with open(os.path.join(logs, "LastTest.log.tmp"), "w", encoding="utf-8") as f:
        f.write(LAST_TEST_LOG)
    with open(os.path.join(logs, "LastTest.log"), "w", encoding="utf-8") as f:
        f.write("1/1 Test: an_older_run\nOutput:\nskip: long ago\n<end of output>\n")
    done = subprocess.run([sys.executable, skipped_py, build, "ci"], capture_output=True,
                          text=True)
    if done.stdout != SKIPPED_LIST:
        failures.append(f"the list of skipped tests:\n{done.stdout}\nnot\n{SKIPPED_LIST}")
    os.remove(os.path.join(logs, "LastTest.log.tmp"))
    with open(os.path.join(logs, "LastTest.log"), "w", encoding="utf-8") as f:
        f.write(LAST_TEST_LOG.split("2/3 Testing")[1].split("3/3 Testing")[0])
    done = subprocess.run([sys.executable, skipped_py, build, "ci"], capture_output=True,
                          text=True)
    if done.returncode != 0 or done.stdout:
        failures.append(f"a run that skipped nothing: status {done.returncode}, {done.stdout!r}")


# A program name as the tests ask for it: need("Xvfb", ...), needed=(...),
# NEEDED = (...); the page suites' below, a page suite's --needs and a
# command's needs.py --run.
ASKED = [re.compile(r"\bneed\(([^)]*)\)"), re.compile(r"\bneeded=\(([^)]*)\)"),
         re.compile(r"\bNEEDED = \(([^)]*)\)")]


def check_every_program_listed(failures):
    """Each program a test asks for, found in the test sources, has its
    package in tools/needs.txt: otherwise its skip line names no package,
    tools/setup.sh does not install it, and CI fails for want of it."""
    asked = set()
    for folder, _, files in os.walk(TESTS):
        for name in files:
            path = os.path.join(folder, name)
            if name.endswith(".py") and name != os.path.basename(__file__):
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for pattern in ASKED:
                    for found in pattern.finditer(text):
                        asked.update(re.findall(r'"([^"]+)"', found.group(1)))
            elif name.endswith(".mjs"):
                # The page suites' cases: [launch, ['program', ...]] and
                # NAME_PROGRAMS = { Browser: ['program'], ... }.
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for found in re.finditer(r", (\[[^\]]*\])\],|_PROGRAMS = \{([^}]*)\}", text):
                    for programs in re.findall(r"\[([^\]]*)\]", found.group(1) or found.group(2)):
                        asked.update(re.findall(r"'([^']+)'", programs))
            elif name == "CMakeLists.txt":
                with open(path, encoding="utf-8") as f:
                    for found in re.finditer(r"--(?:needs|run) (\S+)", f.read()):
                        asked.update(found.group(1).split(","))
    if len(asked) < 10:
        failures.append(f"found only {sorted(asked)} asked for: the search is broken")
    unlisted = sorted(p for p in asked if needs.package_of(p) is None)
    if unlisted:
        failures.append(f"asked for by tests, with no package in tools/needs.txt: {unlisted}")


# Stand-ins for the system's tools, each writing down how it was called.
FAKES = {
    "id": 'echo "$FAKE_UID"',
    "sudo": 'echo "sudo $*" >> "$FAKE_LOG"; exec "$@"',
    "apt-get": 'echo "apt-get $*" >> "$FAKE_LOG"',
    "dpkg-query": 'grep -qx "${!#}" "$FAKE_INSTALLED" && printf "install ok installed"; true',
    "locale": 'cat "$FAKE_LOCALES"',
    # As glibc's: a locale's name listed in lower case and without the
    # charmap's hyphen; Shift_JIS made with a warning and status 1.
    "localedef": ('echo "localedef $*" >> "$FAKE_LOG"\n'
                  '[ -n "$FAKE_LOCALEDEF_BROKEN" ] && exit 4\n'
                  'echo "${!#}" | tr A-Z a-z | tr -d - >> "$FAKE_LOCALES"\n'
                  '[ "$4" = SHIFT_JIS ] && exit 1; exit 0'),
    "found-program": "true",
}

NEEDS_FIXTURE = """# kind what name details
base     package  pkg-installed      installed-program
base     package  pkg-missing        missing-program
base     package  pkg-found-on-path  found-program
base     package  pkg-no-programs
both     includes base other
other    package  pkg-missing        missing-program
other    locale   xx_XX.SJIS         xx_XX SHIFT_JIS
other    locale   xx_XX.UTF-8        xx_XX UTF-8
"""

# (what, kinds, uid, installed packages, locales there, localedef broken,
#  exit status, the calls written down)
SETUP_CASES = [
    ("a user with sudo", ["both"], 1000, ["pkg-installed"], ["C.utf8", "xx_XX.utf8"], False, 0,
     ["sudo env DEBIAN_FRONTEND=noninteractive apt-get update",
      "apt-get update",
      "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y pkg-missing pkg-no-programs",
      "apt-get install -y pkg-missing pkg-no-programs",
      "sudo localedef -i xx_XX -f SHIFT_JIS xx_XX.SJIS",
      "localedef -i xx_XX -f SHIFT_JIS xx_XX.SJIS"]),
    ("root", ["base"], 0, ["pkg-installed"], [], False, 0,
     ["apt-get update", "apt-get install -y pkg-missing pkg-no-programs"]),
    ("all there", ["both"], 1000, ["pkg-installed", "pkg-missing", "pkg-no-programs"],
     ["xx_XX.sjis", "xx_XX.utf8"], False, 0, []),
    ("a locale localedef cannot make", ["other"], 0, ["pkg-missing"], ["xx_XX.utf8"], True, 1,
     ["localedef -i xx_XX -f SHIFT_JIS xx_XX.SJIS"]),
    ("a kind not listed", ["nosuch"], 0, [], [], False, 2, []),
]


def check_setup(work, failures):
    setup_dir = os.path.join(work, "setup")
    fakes = os.path.join(work, "fakes")
    os.makedirs(setup_dir)
    os.makedirs(fakes)
    shutil.copy(os.path.join(SOURCE_DIR, "tools", "setup.sh"), setup_dir)
    with open(os.path.join(setup_dir, "needs.txt"), "w", encoding="utf-8") as f:
        f.write(NEEDS_FIXTURE)
    for name, body in FAKES.items():
        with open(os.path.join(fakes, name), "w", encoding="utf-8") as f:
            f.write("#!/bin/bash\n" + body + "\n")
        os.chmod(os.path.join(fakes, name), 0o755)
    # The tools setup.sh itself uses, and none of the programs it looks for.
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    for tool in ("bash", "awk", "tr", "grep", "dirname", "env", "sort", "cat"):
        os.symlink(shutil.which(tool), os.path.join(tools, tool))
    for what, kinds, uid, installed, locales, broken, status, calls in SETUP_CASES:
        log = os.path.join(work, "calls")
        installed_file = os.path.join(work, "installed")
        locales_file = os.path.join(work, "locales")
        with open(installed_file, "w") as f:
            f.write("".join(p + "\n" for p in installed))
        with open(locales_file, "w") as f:
            f.write("".join(name + "\n" for name in locales))
        open(log, "w").close()
        env = {"PATH": fakes + os.pathsep + tools, "FAKE_UID": str(uid), "FAKE_LOG": log,
               "FAKE_INSTALLED": installed_file, "FAKE_LOCALES": locales_file}
        if broken:
            env["FAKE_LOCALEDEF_BROKEN"] = "1"
        done = subprocess.run(["bash", os.path.join(setup_dir, "setup.sh"), *kinds],
                              capture_output=True, text=True, env=env, timeout=60)
        with open(log) as f:
            called = f.read().splitlines()
        if done.returncode != status or called != calls:
            failures.append(f"setup.sh {' '.join(kinds)} for {what}: status {done.returncode} "
                            f"(not {status}), called {called}, not {calls}\n"
                            f"{done.stdout}{done.stderr}")
    # Without sudo a user is told to be root, and nothing is run.
    os.remove(os.path.join(fakes, "sudo"))
    open(log, "w").close()
    with open(installed_file, "w") as f:
        f.write("")
    done = subprocess.run(["bash", os.path.join(setup_dir, "setup.sh"), "base"],
                          capture_output=True, text=True, timeout=60,
                          env={"PATH": fakes + os.pathsep + tools, "FAKE_UID": "1000",
                               "FAKE_LOG": log, "FAKE_INSTALLED": installed_file,
                               "FAKE_LOCALES": locales_file})
    with open(log) as f:
        called = f.read()
    if done.returncode != 1 or called or "root" not in done.stderr:
        failures.append(f"setup.sh without sudo: status {done.returncode}, called {called!r}, "
                        f"said {done.stderr!r}")


def main():
    if SOURCE_DIR is None:
        sys.exit(__doc__)
    os.makedirs(SCRATCH_DIR, exist_ok=True)
    failures = []
    skipped = []
    with tempfile.TemporaryDirectory(dir=os.path.abspath(SCRATCH_DIR)) as work:
        missing = check_runners(work, failures)
        if missing:
            skipped.append("the page tests' runner: " + needs.missing_programs_reason(
                *needs.missing_programs([missing])))
        check_skipped_list(work, failures)
        check_every_program_listed(failures)
        check_setup(work, failures)
    finish(failures, "skips: the three runners, the list after ctest's summary, every program "
           "listed, setup.sh installing only what is missing", skipped)


if __name__ == "__main__":
    main()
