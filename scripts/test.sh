#!/usr/bin/env bash
# Sets the machine up, builds and runs every test:
#  1. the plain build, browser tests included (under Xvfb when no display is set);
#  2. the AddressSanitizer + UndefinedBehaviorSanitizer build (all but the browser tests);
#  3. the ThreadSanitizer build of the tests labelled "tsan";
#  4. the fuzz targets (clang build), 15 s each on their seed corpora.
# Exits non-zero when anything fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh" || exit 1
jobs=$(nproc)

# shellcheck source=scripts/xvfb.sh
source "$root/scripts/xvfb.sh"
ensure_display || exit 1

build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
}

status=0
echo "== plain build"
if build "$root/build"; then
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs" || status=1
else
  status=1
fi

echo "== address and undefined-behaviour sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
if build "$root/build-asan" -DEXAMORA_SANITIZE=address,undefined -DEXAMORA_WITH_BROWSER=OFF -DEXAMORA_WITH_BENCHMARKS=OFF; then
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE browser || status=1
else
  status=1
fi

echo "== thread sanitizer"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
if build "$root/build-tsan" -DEXAMORA_SANITIZE=thread -DEXAMORA_WITH_BROWSER=OFF -DEXAMORA_WITH_BENCHMARKS=OFF; then
  ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -L tsan || status=1
else
  status=1
fi

echo "== fuzzing"
bash "$root/scripts/fuzz.sh" 15 || status=1

exit $status
