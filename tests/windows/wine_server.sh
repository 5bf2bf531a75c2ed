#!/bin/sh
# One Wine server for the Windows tests, kept running from the first to the
# last of them, in the prefix WINEPREFIX names.
#
#   wine_server.sh start WINE LOG   stop any server left there, start one
#                                   that stays, and boot the prefix with WINE,
#                                   the Wine the tests run (made if need be)
#   wine_server.sh stop             stop the server and every program of its own
#
# Left to itself, the server starts to shut down as soon as its last program
# exits (Debian starts it with -p0), and a program started meanwhile can find
# it gone: "wine client error:0: recvmsg: Connection reset by peer", a fault
# of Wine's and not of the story's. A persistent server never shuts down, and
# a server left from before is stopped first since it would not be one.
#
# Booting here starts Wine's own services (services.exe and the rest) with
# this script's output, the log. Started by a test's first program instead,
# they would hold ctest's pipe to that test open while the server lives, and
# ctest would wait for its end.
set -u
case $1 in
  start)
    wineserver -k 2> /dev/null
    wineserver -w
    mkdir -p "$WINEPREFIX"
    exec < /dev/null > "$3" 2>&1
    wineserver -p && "$2" wineboot
    ;;
  stop)
    wineserver -k
    wineserver -w
    ;;
  *)
    echo "usage: wine_server.sh start WINE LOG | stop" >&2
    exit 2
    ;;
esac
