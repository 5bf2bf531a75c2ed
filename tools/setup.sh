#!/usr/bin/env bash
# Installs what the given kinds of build and test need on Debian 12, as
# tools/needs.txt lists them: the packages (apt-get, through sudo when not
# run as root) and the Japanese locales (localedef).
#
#   tools/setup.sh [--list] KIND...     e.g. tools/setup.sh ci
#
# With --list it only prints the packages and locales the kinds need. Only
# what is missing is installed, so on a machine that has it all nothing runs
# as root.
set -euo pipefail
needs=$(dirname "$0")/needs.txt

list_only=0
if [ "${1:-}" = --list ]; then
    list_only=1
    shift
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--list] KIND...   (kinds: $(awk '!/^#/ && NF { print $1 }' "$needs" |
        sort -u | tr '\n' ' '))" >&2
    exit 2
fi

# Every line of the kinds given, those they include followed once each.
declare -A seen=()
lines=()
add_kind() {
    local kind=$1
    [ -n "${seen[$kind]:-}" ] && return
    seen[$kind]=1
    local found=0 line
    while read -r line; do
        found=1
        set -- $line
        if [ "$2" = includes ]; then
            shift 2
            for included in "$@"; do
                add_kind "$included"
            done
        else
            lines+=("$line")
        fi
    done < <(awk -v kind="$kind" '!/^#/ && $1 == kind' "$needs")
    if [ $found -eq 0 ]; then
        echo "$0: no kind $kind in $needs" >&2
        exit 2
    fi
}
for kind in "$@"; do
    add_kind "$kind"
done

packages=()
missing_packages=()
locales=()
declare -A listed=()
for line in "${lines[@]}"; do
    set -- $line
    name=$3
    [ -n "${listed[$2 $name]:-}" ] && continue
    listed[$2 $name]=1
    if [ "$2" = package ]; then
        packages+=("$name")
        shift 3
        # Already there by its programs, from Debian or elsewhere.
        if [ $# -gt 0 ] && type -P "$@" > /dev/null; then
            continue
        fi
        if [ "$(dpkg-query -W -f='${Status}' "$name" 2> /dev/null)" != "install ok installed" ]; then
            missing_packages+=("$name")
        fi
    else
        locales+=("$name $4 $5")
    fi
done

if [ $list_only -eq 1 ]; then
    echo "packages: ${packages[*]}"
    for locale in "${locales[@]}"; do
        set -- $locale
        echo "locale: $1 (localedef -i $2 -f $3 $1)"
    done
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! type -P sudo > /dev/null; then
        echo "$0: run this as root, or install sudo" >&2
        exit 1
    fi
    as_root=(sudo)
fi

if [ ${#missing_packages[@]} -gt 0 ]; then
    echo "Installing: ${missing_packages[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing_packages[@]}"
fi

# Whether `locale -a` lists the locale, whose name it may spell with other
# case and without the charmap's hyphen.
has_locale() {
    local wanted
    wanted=$(echo "$1" | tr 'A-Z' 'a-z' | tr -d -)
    locale -a | tr 'A-Z' 'a-z' | tr -d - | grep -qx "$wanted"
}
for locale in "${locales[@]}"; do
    set -- $locale
    has_locale "$1" && continue
    echo "Making the locale $1"
    # For Shift_JIS localedef warns, and exits 1, that the character set is
    # not ASCII-compatible; the locale is made all the same, so success is
    # judged by its being there afterwards.
    "${as_root[@]}" localedef -i "$2" -f "$3" "$1" || true
    if ! has_locale "$1"; then
        echo "$0: localedef could not make the locale $1" >&2
        exit 1
    fi
done
