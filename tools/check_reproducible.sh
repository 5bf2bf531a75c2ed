#!/usr/bin/env bash
# Shows that a release is the same to the last byte whoever builds it: makes
# the release of HEAD twice (tools/release.sh --no-test), each in a fresh
# clone, one after the other, and compares the two dist/ folders. The two
# builds differ in what must not matter: the folder (its name and depth), the
# time of day (minutes apart), the time zone, the umask and the locale. On a
# difference diffoscope says where it is. Identical artefacts are left in
# dist/.
#
#   tools/check_reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A Japanese locale for the second build where one exists (CI makes it).
second_locale=C
if locale -a | grep -qi '^ja_JP\.utf-\?8$'; then
    second_locale=ja_JP.UTF-8
fi

build() {  # FOLDER UMASK LOCALE TZ
    # HEAD itself, fetched, so that a detached or shallow checkout will do.
    git init --quiet "$1"
    git -C "$1" fetch --quiet "$top" HEAD
    git -C "$1" checkout --quiet FETCH_HEAD
    echo "=== release build in $1: umask $2, LC_ALL=$3, TZ=$4, $(date -u +%H:%M:%S) UTC"
    (cd "$1" && umask "$2" && LC_ALL=$3 TZ=$4 tools/release.sh --no-test)
}
build "$scratch/a/strange-creature" 0022 C.UTF-8 UTC0
build "$scratch/second/build/with/a/longer/path/sc" 0002 "$second_locale" JST-9

first=$scratch/a/strange-creature/dist
second=$scratch/second/build/with/a/longer/path/sc/dist
echo "=== comparing"
# Every file of the two, not only what their SHA256SUMS list.
if tools/dist.py compare "$first" "$second"; then
    cat "$first/SHA256SUMS"
    rm -rf "$top/dist"
    cp -r "$first" "$top/dist"
    echo "reproducible: both builds gave the same artefacts (copied to dist/)"
    exit 0
fi
for file in "$first"/*; do
    name=$(basename "$file")
    if [ "$name" != SHA256SUMS ] && ! cmp -s "$file" "$second/$name"; then
        diffoscope "$file" "$second/$name" || true
    fi
done
echo "not reproducible: the two builds differ" >&2
exit 1
