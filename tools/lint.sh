#!/usr/bin/env bash
# Static checks: layout (clang-format), clang-tidy with the checked-in
# configuration, and cppcheck. Any finding fails.
#
#   tools/lint.sh [build directory with compile_commands.json]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

sources=$(git ls-files '*.cpp' '*.hpp')
echo "== clang-format"
clang-format --dry-run --Werror $sources

echo "== clang-tidy"
# The Windows console file needs <windows.h>, which only the cross build has.
clang-tidy --quiet -p "$build" app/*.cpp story/*.cpp console/*.cpp console/posix/*.cpp

echo "== cppcheck"
cppcheck --std=c++20 --language=c++ --enable=warning,performance,portability,style \
    --inline-suppr --error-exitcode=1 --quiet -I . app story console fuzz
echo "lint: clean"
