#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) in their own clang configuration
# (build-fuzz, with the address and undefined-behaviour sanitizers) and runs
# each for a bounded time on its seed corpus.
#
#   bash scripts/fuzz.sh                      # every target, 20 s each
#   bash scripts/fuzz.sh 1800 fuzz_zip_extract   # one target for half an hour
#
# New inputs that add coverage go to build-fuzz/corpus/<target>/ (the seeds in
# fuzz/corpus/ stay as they are); a crash leaves its input in
# build-fuzz/artifacts/ and makes the script fail.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_ini_file fuzz_link_frames fuzz_zip_extract fuzz_version_info fuzz_system_store fuzz_codepage)
fi
build=$root/build-fuzz
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}

mkdir -p "$build"
# -O1 and line tables only: what libFuzzer advises, and a quick build.
flags="-O1 -gline-tables-only"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DEXAMORA_WITH_FUZZERS=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="$flags" -DCMAKE_CXX_FLAGS_DEBUG="$flags" \
  -DEXAMORA_WITH_BROWSER=OFF -DEXAMORA_WITH_TESTS=OFF -DEXAMORA_WITH_BENCHMARKS=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}" || exit 1

# The targets write files for every input (the store syncs each one): a
# memory-backed folder keeps them fast. A target that fails leaves its scratch
# folder behind; this one folder holds them all and goes at the end.
base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
TMPDIR=$(mktemp -d "$base/examora-fuzz-run.XXXXXX") || exit 1
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: ${seconds} s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" "$root/fuzz/corpus/$target" \
      >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "$target FAILED: the input is in $build/artifacts/ (see $build/$target.log)"
    status=1
  else
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$build/$target.log" | tr '\n' ' '
    echo
  fi
done
exit $status
