#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the host's fuzz targets with clang's libFuzzer (plus AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one: first over its kept
# regression inputs, then for a bounded number of new inputs.
#
#   tests/fuzz/run.sh            bounded run (part of scripts/check.sh)
#   tests/fuzz/run.sh --long     ten minutes per target
#   tests/fuzz/run.sh [--long] midi_message ...   only the named targets
# VORNIX_BUILD_DIR names the build holding the embedded document (default
# build); FUZZ_OUT names the output directory (default <build>/fuzz).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit

runs=200000
seconds=60
if [ "${1:-}" = --long ]; then runs=-1; seconds=600; shift; fi

build_dir=${VORNIX_BUILD_DIR:-build}
out=${FUZZ_OUT:-$build_dir/fuzz}
mkdir -p "$out"
flags=(-std=c++20 -g -O1 "-fsanitize=fuzzer,address,undefined" -fno-sanitize-recover=undefined -Isrc)
pkgs=(gtk+-3.0 webkit2gtk-4.1 libbrotlidec libbrotlienc rtmidi)
read -r -a cflags <<<"$(pkg-config --cflags "${pkgs[@]}")"
read -r -a libs <<<"$(pkg-config --libs "${pkgs[@]}")"

# Each target and the host sources it exercises.
declare -A sources=(
  [request_handler]="src/origin/local_origin.cpp src/origin/asset_table.cpp"
  [asset_lookup]="src/origin/asset_table.cpp"
  [midi_message]="src/midi/midi_message.cpp"
  [iio_attribute]="src/motion/iio_reader.cpp src/motion/motion_feed.cpp"
)
# The embedded document is referenced by the asset table's sources.
embedded=$build_dir/generated/embedded_document.cpp
sources[request_handler]+=" $embedded"
sources[asset_lookup]+=" $embedded"

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${!sources[@]}")

status=0
for target in "${targets[@]}"; do
  binary="$out/fuzz_$target"
  # shellcheck disable=SC2086
  if ! clang++ "${flags[@]}" "${cflags[@]}" tests/fuzz/fuzz_$target.cpp ${sources[$target]} \
      "${libs[@]}" -o "$binary" 2>"$out/$target.build.log"; then
    cat "$out/$target.build.log"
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
