"""bench/callgrind.sh judged on programs of the test's own, and run from a
terminal with the story itself.

    test_callgrind.py CALLGRIND_SH STORY SCRATCH_DIR

The small programs write a few bytes as the story writes its course: one at
the C program's cost, which meets the goals; one that spends far more
instructions first, which must fail them, with the true ratio printed; one
whose output changes from run to run (its process id), whose figures are
not of the course the bench compares, which must fail; two a hair under and
over the goal of 1.25 times the C program's instructions, which must pass
and fail; one that needs a library named libstdc++.so.6, which must fail
however cheap it is. The story, with the
bench on a pseudo-terminal as its controlling terminal: no pause may ask
that terminal anything or wait on it."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [TESTS, os.path.join(TESTS, "e2e")]
from pty_job import TerminalSide, become_session_of_terminal  # noqa: E402
from report import finish, need  # noqa: E402

PROGRAM = r"""
#include <locale.h>
#include <stdio.h>
#include <unistd.h>
int main(void)
{
    setlocale(LC_CTYPE, "");
    char text[32] = "2 1\n";
    int size = 4;
    for (volatile unsigned long i = 0; i < SPEND; ++i) {
    }
#if CHANGE
    size = snprintf(text, sizeof text, "%d\n", (int)getpid());
#endif
    return write(1, text, size) != size;
}
"""

# (name, compiler flags, whether the bench passes, what it must print)
FAKES = [
    ("cheap", ["-DSPEND=0", "-DCHANGE=0"], True, None),
    ("costly", ["-DSPEND=1000000", "-DCHANGE=0"], False, "FAILED: too many instructions"),
    ("changing", ["-DSPEND=0", "-DCHANGE=1"], False, "wrote other output than the story's course"),
]

ROW = r"^{} +(\d+) +(\d+)$"


def printed_ratio_problem(out):
    """What is wrong with the instruction ratio printed beside the table, or
    None: it must be the story's count over the C program's."""
    story = re.search(ROW.format("strange-creature"), out, re.M)
    c = re.search(ROW.format(re.escape("C, same writes")), out, re.M)
    ratio = re.search(r"^instructions: ([0-9.]+) x the C program", out, re.M)
    if not (story and c and ratio):
        return "no table and ratio"
    true = int(story.group(1)) / int(c.group(1))
    if ratio.group(1) != f"{true:.2f}":
        return f"ratio {ratio.group(1)} printed, {true:.2f} measured"
    return None


def run_bench(bench, program):
    return subprocess.run(["bash", bench, program], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          start_new_session=True, timeout=600)


def counts(out):
    """The instructions of the program and of the C program, as printed."""
    story = re.search(ROW.format("strange-creature"), out, re.M)
    c = re.search(ROW.format(re.escape("C, same writes")), out, re.M)
    return (int(story.group(1)), int(c.group(1))) if story and c else None


def check_fakes(bench, work, failures):
    """The fakes of FAKES; gives the bench's output for each."""
    source = os.path.join(work, "program.c")
    with open(source, "w", encoding="utf-8") as f:
        f.write(PROGRAM)
    outputs = {}
    for name, flags, passes, said in FAKES:
        program = os.path.join(work, name)
        subprocess.run(["cc", "-O2", *flags, "-o", program, source], check=True)
        done = run_bench(bench, program)
        outputs[name] = done.stdout
        problems = []
        if (done.returncode == 0) != passes:
            problems.append(f"exit status {done.returncode}")
        if said and said not in done.stdout:
            problems.append(f"does not say \"{said}\"")
        if name != "changing":
            problem = printed_ratio_problem(done.stdout)
            if problem:
                problems.append(problem)
        if problems:
            failures.append(f"{name}: {'; '.join(problems)}\n{done.stdout}")
    return outputs


def check_goal_edges(bench, work, outputs, failures):
    """Programs a hair under and over the goal of 1.25 times the C program's
    instructions: the first passes, the second fails. The loop's cost per
    round comes from the cheap and the costly fake."""
    cheap, costly = counts(outputs.get("cheap", "")), counts(outputs.get("costly", ""))
    if not (cheap and costly):
        failures.append("goal edges: no counts from the cheap and costly programs")
        return
    per_round = (costly[0] - cheap[0]) / 1000000
    c_instructions = cheap[1]
    source = os.path.join(work, "program.c")
    for ratio, passes in ((1.24, True), (1.26, False)):
        rounds = max(0, round((ratio * c_instructions - cheap[0]) / per_round))
        program = os.path.join(work, f"at_{ratio}")
        subprocess.run(["cc", "-O2", f"-DSPEND={rounds}", "-DCHANGE=0", "-o", program, source],
                       check=True)
        done = run_bench(bench, program)
        got = counts(done.stdout)
        problems = []
        if got is None or abs(got[0] / got[1] - ratio) > 0.004:
            problems.append(f"measured {got}, not the ratio {ratio} aimed at")
        elif (done.returncode == 0) != passes:
            problems.append(f"exit status {done.returncode}")
        if problems:
            failures.append(f"{ratio} times the C program: {'; '.join(problems)}\n"
                            f"{done.stdout}")


def check_cxx_runtime_needed(bench, work, failures):
    """A program that needs a library called libstdc++.so.6 (a tiny one of
    the test's own, so that the instructions still meet their goal): the
    bench says so and fails."""
    library_source = os.path.join(work, "runtime.c")
    with open(library_source, "w", encoding="utf-8") as f:
        f.write("int runtime_loaded(void) { return 1; }\n")
    subprocess.run(["cc", "-shared", "-fPIC", "-Wl,-soname,libstdc++.so.6", "-o",
                    os.path.join(work, "libstdc++.so.6"), library_source], check=True)
    program = os.path.join(work, "needs_runtime")
    subprocess.run(["cc", "-O2", "-DSPEND=0", "-DCHANGE=0", "-o", program,
                    os.path.join(work, "program.c"), "-L" + work, "-Wl,--no-as-needed",
                    "-l:libstdc++.so.6", "-Wl,-rpath,$ORIGIN"], check=True)
    done = run_bench(bench, program)
    problems = []
    if done.returncode == 0:
        problems.append("exit status 0")
    if "FAILED: libstdc++.so.6 is needed" not in done.stdout:
        problems.append("does not name libstdc++.so.6")
    if "FAILED: too" in done.stdout:
        problems.append("the library's own cost missed a goal: the test proves nothing")
    if problems:
        failures.append(f"needs libstdc++.so.6: {'; '.join(problems)}\n{done.stdout}")


def check_from_terminal(bench, story, failures):
    """The bench on a pseudo-terminal, as a developer starts it: it must end
    without a byte of a question to the terminal. A pause that had the
    terminal asks its questions first, so the first ESC fails at once; a
    hang meets the guard."""
    terminal = TerminalSide()
    env = dict(os.environ, TERM="xterm")
    process = subprocess.Popen(["bash", bench, story], stdin=terminal.slave,
                               stdout=terminal.slave, stderr=terminal.slave, env=env,
                               preexec_fn=become_session_of_terminal)
    try:
        # Seconds, inside ctest's 600: valgrind beside other builds takes a
        # minute at most; only a hang reaches this.
        limit = 480
        deadline = time.monotonic() + limit
        while process.poll() is None and b"\x1b" not in terminal.raw:
            if time.monotonic() > deadline:
                failures.append(f"from a terminal: not ended after {limit} s")
                return
            terminal.read_for(0.1)
        if process.poll() is not None:
            terminal.shown_so_far()
        if b"\x1b" in terminal.raw:
            failures.append(f"from a terminal: the terminal was asked {terminal.raw!r}")
        elif process.returncode != 0 or b"instructions:" not in terminal.output:
            failures.append(f"from a terminal: exit status {process.returncode}\n"
                            f"{terminal.output.decode(errors='replace')}")
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        os.close(terminal.master)
        os.close(terminal.slave)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    bench, story, scratch = sys.argv[1:]
    need("valgrind", "/usr/bin/time")
    os.makedirs(scratch, exist_ok=True)
    failures = []
    with tempfile.TemporaryDirectory(dir=scratch) as work:
        outputs = check_fakes(bench, work, failures)
        check_goal_edges(bench, work, outputs, failures)
        check_cxx_runtime_needed(bench, work, failures)
    check_from_terminal(bench, story, failures)
    finish(failures, f"{len(FAKES)} programs judged as they cost; from a terminal, nothing asked of it")


if __name__ == "__main__":
    main()
