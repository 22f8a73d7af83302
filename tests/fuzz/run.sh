#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the host's fuzz targets (tests/fuzz/fuzz.cmake: clang's libFuzzer
# with AddressSanitizer and UndefinedBehaviorSanitizer) through CMake and runs
# each one: first over its kept regression inputs, then for a bounded number
# of new inputs.
#
#   tests/fuzz/run.sh            bounded run of every target (part of scripts/check.sh)
#   tests/fuzz/run.sh --long     ten minutes per target
#   tests/fuzz/run.sh [--long] midi_message ...   only the named targets
# VORNIX_BUILD_DIR names the configured build (default build); FUZZ_OUT names
# the output directory (default <build>/fuzz).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit

runs=200000
seconds=60
if [ "${1:-}" = --long ]; then runs=-1; seconds=600; shift; fi

build_dir=${VORNIX_BUILD_DIR:-build}
out=${FUZZ_OUT:-$build_dir/fuzz}
mkdir -p "$out"
# The targets' list is tests/fuzz/fuzz.cmake's, written at configure time.
if [ ! -f "$build_dir/fuzz/targets.txt" ]; then
  echo "fuzz: $build_dir is not configured with tests (cmake -S . -B $build_dir -DVORNIX_BUILD_TESTS=ON)"
  exit 1
fi

targets=("$@")
[ ${#targets[@]} -eq 0 ] && mapfile -t targets <"$build_dir/fuzz/targets.txt"

status=0
for target in "${targets[@]}"; do
  binary="$build_dir/fuzz/fuzz_$target"
  if ! cmake --build "$build_dir" --target "fuzz_$target" >"$out/$target.build.log" 2>&1; then
    tail -40 "$out/$target.build.log"
    echo "fuzz: $target FAILED (build)"
    status=1
    continue
  fi
  corpus="$out/corpus_$target"
  mkdir -p "$corpus"
  regressions=tests/fuzz/regressions/$target
  inputs=("$corpus")
  for kept in tests/fuzz/seeds/$target "$regressions"; do
    [ -d "$kept" ] && inputs+=("$kept")
  done
  if "$binary" -runs="$runs" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -artifact_prefix="$out/crash_${target}_" "${inputs[@]}" >"$out/$target.log" 2>&1; then
    echo "fuzz: $target $(grep -oE 'Done [0-9]+ runs' "$out/$target.log" | tail -1) ok"
  else
    tail -40 "$out/$target.log"
    echo "fuzz: $target FAILED (crashing input kept under $out; copy it to $regressions)"
    status=1
  fi
done
exit $status
