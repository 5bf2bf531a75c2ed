#!/usr/bin/env bash
# Checks a package as a user would get it (tools/release.sh makes them).
#
#   packaging/check.sh deb [FILE]   # by default the .deb in dist/
#   packaging/check.sh zip [FILE]   # by default the Windows zip in dist/
#
# deb: lintian finds no error or warning; unpacked into a scratch root, the
# program plays a whole course (answers from a file) byte for byte, the
# manual page renders without warnings, the menu entry and the AppStream
# metadata pass their validators and the entry's icon is there; the copyright
# file names the MIT (Expat) licence with its full text.
# zip: holds the .exe, the readme and the licence (CR LF) in one folder; the
# unpacked .exe carries the page's icon and plays a whole course under Wine
# byte for byte.
set -euo pipefail
named=${2:+$(realpath "$2")}
cd "$(dirname "$0")/.."
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

golden=tests/e2e/golden/keep_feed.txt
printf '2\n1\n' > "$root/answers"

# The package named, or else the one of that kind in dist/.
package() {
    if [ -n "$named" ]; then echo "$named"; else ls dist/$1; fi
}

case ${1:-} in
deb)
    package=$(package "strange-creature_*.deb")
    echo "== lintian $package"
    lintian --fail-on error,warning "$package"
    echo "== contents"
    dpkg-deb -c "$package"
    dpkg-deb -x "$package" "$root/unpacked"
    echo "== a course with the unpacked program"
    LC_ALL=C.UTF-8 setsid -w "$root/unpacked/usr/games/strange-creature" \
        < "$root/answers" > "$root/output" 2> "$root/errors"
    cmp "$root/output" "$golden"
    test ! -s "$root/errors"
    echo "== the manual page"
    zcat "$root/unpacked/usr/share/man/man6/strange-creature.6.gz" |
        groff -ww -man -Tutf8 > /dev/null 2> "$root/groff"
    test ! -s "$root/groff" || { cat "$root/groff"; exit 1; }
    echo "== the menu entry, its icon and the metadata"
    python3 tests/release/test_desktop_files.py --root "$root/unpacked" /usr
    echo "== the licence"
    python3 - "$root/unpacked/usr/share/doc/strange-creature/copyright" LICENSE <<'PY'
import sys
copyright, licence = (open(name, encoding="utf-8").read() for name in sys.argv[1:])
assert "\nLicense: Expat\n" in copyright, "the copyright file does not name the licence"
# The licence text, indented as the copyright format wants it.
body = licence[licence.index("Permission is hereby granted"):].rstrip("\n").split("\n")
indented = "\n".join(" ." if line == "" else " " + line for line in body)
assert indented in copyright, "the copyright file lacks the licence text"
PY
    ;;
zip)
    package=$(package "strange-creature-*-windows-x86_64.zip")
    echo "== contents of $package"
    python3 - "$package" <<'PY'
import sys, zipfile
names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
print("\n".join(names))
top = names[0].split("/")[0]
assert names == [f"{top}/LICENSE.txt", f"{top}/README.txt", f"{top}/strange-creature.exe"], names
licence = zipfile.ZipFile(sys.argv[1]).read(f"{top}/LICENSE.txt")
expected = open("LICENSE", "rb").read().replace(b"\n", b"\r\n")
assert licence == expected, "LICENSE.txt is not the licence with CR LF line ends"
PY
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
        "$package" "$root/unpacked"
    exe=$(ls "$root"/unpacked/*/strange-creature.exe)
    echo "== the .exe's icon"
    python3 tests/release/test_exe_icon.py "$exe" app/icon.svg
    echo "== a course with the unpacked .exe under Wine"
    # The Windows tests' Wine prefix, or else one of its own for this check.
    export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows/wineprefix}
    if [ ! -d "$WINEPREFIX" ]; then
        WINEPREFIX=$root/wineprefix
        trap 'wineserver -k; rm -rf "$root"' EXIT
    fi
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
        setsid -w wine "$exe" < "$root/answers" > "$root/output"
    python3 - "$root/output" "$golden" <<'PY'
import sys
expected = open(sys.argv[2], encoding="utf-8", newline="").read().replace("\n", "\r\n").encode("cp932")
assert open(sys.argv[1], "rb").read() == expected, "the .exe's output differs"
PY
    ;;
*)
    echo "usage: packaging/check.sh deb|zip [FILE]" >&2
    exit 2
    ;;
esac
echo "package check: passed"
