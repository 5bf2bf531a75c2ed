"""What a terminal's mode (termios.tcgetattr) says of the program that set
it: two checks, which mean different things."""

import termios


def in_single_key_mode(mode):
    """A pause's mode: each key is handed over as it comes, unechoed, and
    Ctrl+C, Ctrl+Z and Ctrl+\\ are keys, not signals."""
    return not mode[3] & (termios.ICANON | termios.ECHO | termios.ISIG)


def in_line_mode(mode):
    """The driver's line mode: typed keys reach the program only as a whole
    line, edited and ended by Enter. Says nothing of echo or signals."""
    return bool(mode[3] & termios.ICANON)
