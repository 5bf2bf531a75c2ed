#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time (seconds, default
# 60) from the seed corpus in the repository. New inputs go to a scratch
# corpus, so the checked-in seeds stay small. Any finding fails the run and
# leaves its crash file in build/fuzz/findings.
#
#   fuzz/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz > /dev/null
cmake --build --preset fuzz

mkdir -p build/fuzz/findings
status=0
for target in number_reader key_decoder; do
    case $target in
        number_reader) seeds=fuzz/corpus/number ;;
        key_decoder) seeds=fuzz/corpus/keys ;;
    esac
    scratch=build/fuzz/corpus-$target
    mkdir -p "$scratch"
    echo "== $target: ${seconds}s"
    if ! "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix=build/fuzz/findings/ "$scratch" "$seeds" > "build/fuzz/$target.log" 2>&1
    then
        status=1
        tail -40 "build/fuzz/$target.log"
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "build/fuzz/$target.log" || true
done
exit $status
