#!/bin/sh
# The test suites under load: a red test must mean a fault in the program,
# also when the machine is busy. Runs the ci preset's tests two at a time,
# each up to REPEATS times until one fails, then the Windows and web presets'
# tests, all beside a CPU-bound load on every core (stress-ng, Debian's
# stress-ng). Each preset is configured and built first, which costs nothing
# when it is up to date. Every preset runs; any failure fails the soak.
#
#   tools/soak.sh [REPEATS] [PRESET...]     (default: 5 ci windows web)
set -eu
cd "$(dirname "$0")/.."

repeats=${1:-5}
[ $# -gt 0 ] && shift
presets=${*:-ci windows web}

stress-ng --cpu "$(nproc)" --timeout 4h --quiet &
load=$!
trap 'kill "$load" 2> /dev/null; wait "$load" 2> /dev/null || true' EXIT INT TERM

started=$(date +%s)
failed=
for preset in $presets; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset"
  cmake --build --preset "$preset" -j2
  # Only the ci preset's tests are repeated: the others run their suites
  # one after another under Wine or in Chromium, each a few minutes long.
  if [ "$preset" = ci ]; then
    ctest --preset ci -j2 --repeat "until-fail:$repeats" || failed="$failed $preset"
  else
    ctest --preset "$preset" -j2 || failed="$failed $preset"
  fi
done
seconds=$(($(date +%s) - started))
if [ -n "$failed" ]; then
  echo "soak FAILED in:$failed ($seconds s)"
  exit 1
fi
echo "soak passed: $presets, ci tests up to $repeats times each, $seconds s"
