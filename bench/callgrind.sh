#!/usr/bin/env bash
# What one whole course costs, next to the least program that makes the same
# writes: a small C program, compiled here with cc, that sets the locale from
# the environment as the story does and writes the story's bytes in the same
# pieces. Counts instructions with callgrind (repeatable, unlike timings) and
# reads peak memory from /usr/bin/time.
#
#   bench/callgrind.sh [path/to/strange-creature]
#
# The course: answers 2 then 1 from a file, output to a file, and no
# controlling terminal (setsid starts it in a session of its own), so no
# pause waits. Goals, each failing the run when missed:
#   - the program's only shared library is the C library: no C++ runtime
#     (libstdc++, libgcc_s), whose loading alone costs more than the course;
#   - at most 1.25 times the C program's instructions;
#   - at most 1.3 times its peak memory.
set -euo pipefail
# The measuring functions run in $(...): a failure there must end the script
# as it does anywhere else.
shopt -s inherit_errexit

binary=$(realpath "${1:-build/default/strange-creature}")
for tool in valgrind:valgrind /usr/bin/time:time; do
    if ! type -P "${tool%%:*}" > /dev/null; then
        echo "FAILED: ${tool%%:*} is not installed (apt-get install ${tool#*:})"
        exit 1
    fi
done
work=$(mktemp -d)
# A failed measurement shows what valgrind said before its log goes.
trap 'status=$?; if [ $status -ne 0 ] && [ -s "$work/valgrind.log" ]; then
          echo "valgrind said:"; tail -n 20 "$work/valgrind.log"; fi; rm -rf "$work"' EXIT
failed=0

libraries=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
echo "shared libraries: $(echo $libraries)"
for library in $libraries; do
    case "$library" in
    libc.so.*) ;;
    *)
        echo "FAILED: $library is needed; the goal is the C library alone"
        failed=1
        ;;
    esac
done

printf '2\n1\n' > "$work/answers"
export LC_ALL=C.UTF-8

# The story's writes to standard output, piece by piece, as valgrind sees
# them; the C program makes the same ones.
setsid -w valgrind --tool=none --trace-syscalls=yes "$binary" \
    < "$work/answers" > "$work/expected" 2> "$work/valgrind.log"
mv "$work/valgrind.log" "$work/syscalls.log"
sizes=$(sed -n 's/.*sys_write ( 1, 0x[0-9a-f]*, \([0-9]*\) ).*/\1/p' "$work/syscalls.log")
{
    echo '#include <locale.h>'
    echo '#include <unistd.h>'
    echo 'static const unsigned char bytes[] = {'
    od -An -v -tu1 "$work/expected" | sed 's/\([0-9]\+\)/\1,/g'
    echo '};'
    echo "static const unsigned sizes[] = {$(echo $sizes | tr ' ' ',')};"
    echo 'int main(void)'
    echo '{'
    echo '    setlocale(LC_CTYPE, "");'
    echo '    const unsigned char* next = bytes;'
    echo '    for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {'
    echo '        if (write(1, next, sizes[i]) != (long)sizes[i])'
    echo '            return 1;'
    echo '        next += sizes[i];'
    echo '    }'
    echo '    return 0;'
    echo '}'
} > "$work/same_writes.c"
cc -O2 -o "$work/same_writes" "$work/same_writes.c"
"$work/same_writes" > "$work/out"
if ! cmp -s "$work/out" "$work/expected"; then
    echo "FAILED: the C program does not write what the story wrote"
    exit 1
fi

# Fails when the last measured run did not write what the story wrote: its
# figures would be those of another course.
same_output() {
    if ! cmp -s "$work/out" "$work/expected"; then
        echo "FAILED: $1 wrote other output than the story's course" >&2
        return 1
    fi
}

# Prints the total instruction count of one run of the command; standard
# input comes from $work/answers, output goes to a file.
instructions() {
    setsid -w valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
        < "$work/answers" > "$work/out" 2> "$work/valgrind.log"
    same_output "$1"
    sed -n 's/^summary: *//p' "$work/callgrind.out"
}

# Prints the peak resident set size of one run of the command, in KiB: the
# least of three runs, as the kernel may map a page more or less from one
# run to the next.
peak_kib() {
    local least=
    for run in 1 2 3; do
        setsid -w /usr/bin/time -f %M -o "$work/time.out" "$@" \
            < "$work/answers" > "$work/out"
        same_output "$1"
        if [ -z "$least" ] || [ "$(cat "$work/time.out")" -lt "$least" ]; then
            least=$(cat "$work/time.out")
        fi
    done
    echo "$least"
}

story_ir=$(instructions "$binary")
c_ir=$(instructions "$work/same_writes")
story_kib=$(peak_kib "$binary")
c_kib=$(peak_kib "$work/same_writes")

printf '%-18s %14s %10s\n' program instructions "peak KiB"
printf '%-18s %14s %10s\n' strange-creature "$story_ir" "$story_kib"
printf '%-18s %14s %10s\n' "C, same writes" "$c_ir" "$c_kib"
awk -v s="$story_ir" -v c="$c_ir" -v sm="$story_kib" -v cm="$c_kib" 'BEGIN {
    printf "instructions: %.2f x the C program (goal: at most 1.25)\n", s / c
    printf "peak memory:  %.2f x the C program (goal: at most 1.30)\n", sm / cm
    # Whole numbers, so that a ratio right at the goal passes.
    if (s * 100 > c * 125) { print "FAILED: too many instructions"; exit 1 }
    if (sm * 10 > cm * 13) { print "FAILED: too much memory"; exit 1 }
}' || failed=1
exit "$failed"
