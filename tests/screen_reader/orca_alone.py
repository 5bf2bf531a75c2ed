"""Starts Orca on the desktop that the environment names, as /usr/bin/orca
does, but alone: /usr/bin/orca refuses to start while any Orca of the same
user runs, and with --replace kills them all, which on a machine running
several tests (or several people's desktops under one account) would end
each other's screen readers. Started this way, the process is not named
orca, so no Orca started elsewhere finds it either.

    orca_alone.py [DEBUG_FILE]
"""

import sys

from orca import debug


def main():
    if len(sys.argv) > 1:
        debug.debugLevel = debug.LEVEL_ALL
        debug.eventDebugLevel = debug.LEVEL_OFF
        debug.debugFile = open(sys.argv[1], "w")
    from orca import orca
    manager = orca.getSettingsManager()
    manager.activate(None, {})
    sys.path.insert(0, manager.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(main())
