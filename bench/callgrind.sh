#!/usr/bin/env bash
# What one whole course costs, next to the least program that shows the same
# bytes: cat copying them. Counts instructions with callgrind (repeatable,
# unlike timings) and reads peak memory from /usr/bin/time.
#
#   bench/callgrind.sh [path/to/strange-creature]
#
# The course: answers 2 then 1 from a file, output to a file, and no
# controlling terminal (setsid starts it in a session of its own), so no
# pause waits. Goal: no more instructions than cat, at most 1.5 times its
# peak memory.
set -euo pipefail

binary=$(realpath "${1:-build/default/strange-creature}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '2\n1\n' > "$work/answers"
export LC_ALL=C.UTF-8
setsid -w "$binary" < "$work/answers" > "$work/expected"

# Prints the total instruction count of one run of the command; standard
# input comes from $work/answers, output goes to a file.
instructions() {
    setsid -w valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
        < "$work/answers" > "$work/out" 2> "$work/valgrind.log"
    sed -n 's/^summary: *//p' "$work/callgrind.out"
}

# Prints the peak resident set size of one run of the command, in KiB.
peak_kib() {
    setsid -w /usr/bin/time -f %M -o "$work/time.out" "$@" < "$work/answers" > "$work/out"
    cat "$work/time.out"
}

story_ir=$(instructions "$binary")
cat_ir=$(instructions cat "$work/expected")
story_kib=$(peak_kib "$binary")
cat_kib=$(peak_kib cat "$work/expected")

printf '%-18s %14s %10s\n' program instructions "peak KiB"
printf '%-18s %14s %10s\n' strange-creature "$story_ir" "$story_kib"
printf '%-18s %14s %10s\n' cat "$cat_ir" "$cat_kib"
awk -v s="$story_ir" -v c="$cat_ir" -v sm="$story_kib" -v cm="$cat_kib" 'BEGIN {
    printf "instructions: %.2f x cat (goal: at most 1.00)\n", s / c
    printf "peak memory:  %.2f x cat (goal: at most 1.50)\n", sm / cm
}'
