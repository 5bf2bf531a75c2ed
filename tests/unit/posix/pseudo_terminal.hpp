// A pseudo-terminal for the tests of the POSIX terminal: `master` is the
// terminal's side, `tty` the program's.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

struct PseudoTerminalPair {
    int master = -1;
    int tty = -1;
};

// Both sides open; a side that could not be opened is -1.
inline PseudoTerminalPair open_pseudo_terminal()
{
    PseudoTerminalPair pair;
    pair.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pair.master >= 0 && grantpt(pair.master) == 0 && unlockpt(pair.master) == 0)
        pair.tty = open(ptsname(pair.master), O_RDWR | O_NOCTTY);
    return pair;
}
