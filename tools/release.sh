#!/usr/bin/env bash
# Makes the release of the commit checked out, in dist/: the source, the
# Debian package, the Windows zip and the web site, each named by the
# project's version (CMakeLists.txt), and their SHA256SUMS.
#
#   tools/release.sh            # builds everything and runs every test
#   tools/release.sh --no-test  # builds only
#
# Everything is built from the source archive, unpacked in build/release/,
# so a release is what its source makes and nothing left in the working tree.
# Every time stamp in the artefacts is SOURCE_DATE_EPOCH, by default the time
# of the last commit: the same commit gives the same bytes, wherever and
# whenever it is built (tools/check_reproducible.sh shows it).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

case ${1:-} in
--no-test) test=0 ;;
"") test=1 ;;
*) echo "usage: tools/release.sh [--no-test]" >&2; exit 2 ;;
esac
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release.sh: the working tree has changes; a release is made from a commit" >&2
    exit 1
fi

version=$(sed -n 's/^project(strange_creature VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=strange-creature-$version
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
work=$top/build/release
dist=$top/dist
src=$work/$name
echo "== strange-creature $version from $(git rev-parse HEAD), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
rm -rf "$work" "$dist"
mkdir -p "$work/stage" "$dist"

if [ $test = 1 ]; then
    tests=ON
    deb_options=()
else
    tests=OFF
    export DEB_BUILD_OPTIONS=nocheck
    deb_options=(-Pnocheck)
fi

echo "== source: $name.tar.gz"
# git archive gives every entry the commit's time and fixed modes; gzip -n
# leaves out the archive's own name and time.
git archive --format=tar --prefix="$name/" HEAD | gzip -9n > "$dist/$name.tar.gz"
tar -xzf "$dist/$name.tar.gz" -C "$work"
cd "$src"

if [ $test = 1 ]; then
    echo "== every test of the program (ci preset)"
    cmake --preset ci && cmake --build --preset ci -j2 && ctest --preset ci
fi

echo "== Debian package"
# dpkg-buildpackage writes its files beside the source folder, in $work.
dpkg-buildpackage -us -uc -b -j2 "${deb_options[@]}"
deb=strange-creature_${version}_$(dpkg --print-architecture).deb
cp "$work/$deb" "$dist/"

echo "== Windows zip"
cmake --preset windows -DSTRANGE_CREATURE_TESTS=$tests
cmake --build --preset windows -j2
if [ $test = 1 ]; then ctest --preset windows; fi
cmake --install build/windows --prefix "$work/stage/$name-windows-x86_64"
"$top/tools/archive.py" zip "$work/stage/$name-windows-x86_64" "$dist/$name-windows-x86_64.zip"

echo "== web site"
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
cmake --preset web -DSTRANGE_CREATURE_TESTS=$tests
cmake --build --preset web -j2
if [ $test = 1 ]; then ctest --preset web; fi
cmake --install build/web --prefix "$work/stage/$name-web"
"$top/tools/archive.py" tar.gz "$work/stage/$name-web" "$dist/$name-web.tar.gz"

if [ $test = 1 ]; then
    echo "== the packages as a user gets them"
    "$top/packaging/check.sh" deb "$dist/$deb"
    WINEPREFIX=$src/build/windows/wineprefix "$top/packaging/check.sh" zip "$dist/$name-windows-x86_64.zip"
fi

# All four, or no SHA256SUMS at all.
"$top/tools/dist.py" sums "$dist"
echo "== dist/"
cat "$dist/SHA256SUMS"
