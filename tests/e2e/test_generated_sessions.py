"""Whole sessions generated from a seed, through the built program on a
pseudo-terminal: the keys for a course of the story, typed in bursts at
chosen moments (before the program starts, at a pause, at a menu, after a
text), in a terminal of a chosen type that answers its questions at once,
late or never. What the Windows console's input queue would give the story
is the course the keys choose, ending by itself once its last pause has its
key; the test fails with the seed as soon as the program waits for a key it
was already given, or shows another course.

STRANGE_CREATURE_SESSION_SEED=<seed> runs that session alone;
STRANGE_CREATURE_SESSIONS=<count> runs more or fewer. The sessions are
shared among a few players side by side, since most of a session's time is
the program's own waits (the bells ring 300 ms apart), not the machine's."""

import os
import random
import subprocess
import sys

from checks import Failure, check, run_tests
from courses import golden_text
from pty_job import DEVICE_ATTRIBUTES, DEVICE_ATTRIBUTES_QUESTION, terminal_job
from story_texts import (CLEAR_END, CREATURE_GONE, DISPOSAL_MENU_END, FIRST_MENU_END,
                         FOOD_MENU_END, OPENING_END, THE_END)

BINARY = sys.argv[1]

SESSIONS = int(os.environ.get("STRANGE_CREATURE_SESSIONS", "200"))
# How many play at once, and which share this one plays ("k/n": the seeds
# that leave k when divided by n), when it is one of them.
PLAYERS = 6
SHARE = os.environ.get("STRANGE_CREATURE_SESSION_SHARE")

# The second menu after each first answer.
SECOND_MENU_ENDS = {"2": FOOD_MENU_END, "1": DISPOSAL_MENU_END}

# The courses by their answers, with the texts after which the pauses that
# follow the answers come.
COURSES = {
    ("2", "1"): ("keep_feed", [CLEAR_END]),
    ("2", "2"): ("keep_yuck", [CREATURE_GONE, THE_END]),
    ("1", "1"): ("burn", [CREATURE_GONE, THE_END]),
    ("1", "2"): ("wrap", [CREATURE_GONE, THE_END]),
    ("3",): ("silent", []),
}

# Keys that end a pause: what they send, and whether they leave a code for
# the next pause (which then takes no key).
PAUSE_KEYS = [(b"x", False), (b"z", False), (b" ", False), (b"7", False),
              ("あ".encode(), False), (b"\x1b[A", True), (b"\x1bOP", True)]


def answer_line(rng, number):
    """A typed answer: the number, sometimes with a slip taken back first,
    spaces around it, ended by Enter."""
    line = b""
    if rng.random() < 0.3:
        line += b" "
    if rng.random() < 0.3:
        line += rng.choice([b"9", b"4"]) + b"\x7f"
    line += number.encode()
    if rng.random() < 0.2:
        line += b" "
    return line + b"\r"


def generate(seed):
    """A session: the terminal, the course, and the bursts with the text
    each waits for."""
    rng = random.Random(seed)
    term = rng.choice(["dumb", None, "xterm", "xterm-256color", "linux", "vt100", "screen"])
    # How the terminal answers: at once, once the first burst is typed, or
    # never; a terminal asked nothing is asked nothing.
    answering = rng.choice(["at once", "late", "never"])
    answers = rng.choice(list(COURSES))
    course, pauses_after = COURSES[answers]
    # The calls in order, each with the text shown before it; "start" is
    # before the program runs.
    calls = [("pause", OPENING_END), ("entry", FIRST_MENU_END, answers[0])]
    if len(answers) > 1:
        calls.append(("entry", SECOND_MENU_ENDS[answers[0]], answers[1]))
        calls += [("pause", text) for text in pauses_after]
    events = ["start"] + [call[1] for call in calls]
    # The keys, each with the index of the call it is for.
    keys = []
    held = False
    for index, call in enumerate(calls):
        if call[0] == "entry":
            keys.append((index, answer_line(rng, call[2])))
        elif held:
            held = False
        else:
            key, held = rng.choice(PAUSE_KEYS)
            keys.append((index, key))
    # Bursts: cut the keys anywhere between them, each burst typed at a
    # moment no later than the text before its first key's call.
    cuts = sorted(rng.sample(range(1, len(keys)), rng.randint(0, min(2, len(keys) - 1))))
    bursts = []
    earliest = 0
    for start, end in zip([0] + cuts, cuts + [len(keys)]):
        first_call = keys[start][0]
        latest = first_call + 1  # the event before that call
        at = rng.randint(earliest, latest)
        earliest = at
        bursts.append((at, b"".join(k for _, k in keys[start:end])))
    return {"seed": seed, "term": term, "answering": answering, "course": course,
            "events": events, "bursts": bursts}


def described(session):
    bursts = ", ".join(f"after {session['events'][at].decode()}: {keys!r}" if at else
                       f"at start: {keys!r}"
                       for at, keys in session["bursts"])
    return (f"seed {session['seed']}: TERM={session['term']}, answers {session['answering']}, "
            f"course {session['course']}, bursts {bursts}")


def shown_in_order(shown, course):
    """Whether every line of the course's text that is more than the typed
    echo shows, in order."""
    at = 0
    for line in golden_text(course).split("\n"):
        if not any(ord(c) > 127 for c in line):
            continue
        found = shown.find(line.encode(), at)
        if found < 0:
            return f"{line!r} not shown"
        at = found + len(line.encode())
    return None


def play(session):
    term = session["term"]
    asked_nothing = term in ("dumb", None)
    typed_ahead = b"".join(keys for at, keys in session["bursts"] if at == 0)
    with terminal_job(BINARY, term=term, typed_ahead=typed_ahead) as job:
        answered = False

        def answer_questions():
            nonlocal answered
            if asked_nothing or answered or session["answering"] == "never":
                return
            job.wait_for_raw(DEVICE_ATTRIBUTES_QUESTION)
            job.send(DEVICE_ATTRIBUTES)
            answered = True

        if session["answering"] == "at once":
            answer_questions()
        waited = 0
        for at, keys in session["bursts"]:
            if at == 0:
                continue
            if at > waited:
                job.expect(session["events"][at])
                waited = at
            job.send(keys)
            if session["answering"] == "late":
                answer_questions()
        if session["answering"] == "late":
            answer_questions()
        status = job.finish()
        check(status == 0, f"exit status {status}")
        problem = shown_in_order(job.output, session["course"])
        check(problem is None, problem)
        if asked_nothing:
            check(b"\x1b" not in job.raw, "control sequences to a terminal asked nothing")


def play_seeds(seeds):
    for seed in seeds:
        session = generate(seed)
        try:
            play(session)
        except Failure as e:
            raise Failure(f"{described(session)}: {e}\n"
                          f"  replay: STRANGE_CREATURE_SESSION_SEED={seed}") from None


def test_generated_sessions_end_where_the_keys_lead():
    only = os.environ.get("STRANGE_CREATURE_SESSION_SEED")
    if only:
        play_seeds([int(only)])
        return
    if SHARE:
        index, count = (int(n) for n in SHARE.split("/"))
        play_seeds(range(1 + index, SESSIONS + 1, count))
        return
    # Each share in a process of its own, with the same limits; a share
    # stops at its first failure, and every failure is told.
    players = [subprocess.Popen([sys.executable, __file__, BINARY],
                                env={**os.environ,
                                     "STRANGE_CREATURE_SESSION_SHARE": f"{i}/{PLAYERS}"},
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
               for i in range(PLAYERS)]
    failures = []
    for player in players:
        output = player.communicate()[0].decode(errors="replace")
        if player.returncode != 0:
            failures.append(output.strip())
    check(not failures, "\n".join(failures))


if __name__ == "__main__":
    run_tests([test_generated_sessions_end_where_the_keys_lead])
