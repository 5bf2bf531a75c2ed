"""The built program under a real bash on a pseudo-terminal, keys written as
rxvt-unicode sends them: Alt with a cursor key is one key, and what F13 to F20
mean follows TERM."""

from checks import check, run_tests
from story_texts import FIRST_MENU_END, OPENING_END, THE_END
from test_job_control import PROMPT, with_bash


def start(bash, binary, term):
    bash.send(f"TERM={term} {binary}\n".encode())
    bash.expect(OPENING_END)
    bash.wait_until(bash.in_single_key_mode, "the opening pause")


@with_bash
def test_alt_up_in_rxvt_is_one_key(bash, binary, workdir):
    start(bash, binary, "rxvt-unicode-256color")
    bash.send(b"\x1b\x1b[A")  # Alt+Up: ends this pause and holds back its code
    bash.expect(FIRST_MENU_END)
    bash.send(b"1\n1\n")
    # The held-back code ends the pause after the ending at once; nothing of
    # the key is left for the last pause, which waits.
    bash.expect(THE_END)
    bash.wait_until(bash.in_single_key_mode, "the last pause")
    check(bash.quiet_for() and bash.in_single_key_mode(),
          f"the last pause did not wait: {bash.quiet_broken_by!r}")
    bash.send(b"k")
    bash.expect(PROMPT)


@with_bash
def test_f13_to_f20_follow_term(bash, binary, workdir):
    # rxvt-unicode sends Shift+F3 as F13 would be: a key that ends the pause
    # and the next one.
    start(bash, binary, "rxvt-unicode-256color")
    bash.send(b"\x1b[25~")
    bash.expect(FIRST_MENU_END)
    bash.send(b"1\n1\n")
    bash.expect(THE_END)
    bash.wait_until(bash.in_single_key_mode, "the last pause")
    check(bash.quiet_for(), "the last pause did not wait")
    bash.send(b"\x1b[34~")  # Shift+F10
    bash.expect(PROMPT)

    # In xterm the same bytes are F13, no key of the table: the pause goes on.
    start(bash, binary, "xterm-256color")
    bash.send(b"\x1b[25~")
    check(bash.quiet_for(), "F13 ended the pause in xterm")
    check(bash.in_single_key_mode(), "F13 ended the pause in xterm")
    bash.send(b"k")
    bash.expect(FIRST_MENU_END)
    bash.send(b"3\n")
    bash.expect(PROMPT)


if __name__ == "__main__":
    run_tests([
        test_alt_up_in_rxvt_is_one_key,
        test_f13_to_f20_follow_term,
    ])
