#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# host (GoogleTest), document logic and sound (node --test), the built page
# in Chromium, the real program under Xvfb, and bounded fuzzing runs.
# Ends with one summary line; exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test || { echo "check: 0 passed, 1 failed"; exit 1; }

logs=build/test-logs
mkdir -p "$logs"
passed=0
failed=0

count() { # suite-name passed failed
  echo "== $1: $2 passed, $3 failed"
  passed=$((passed + $2))
  failed=$((failed + $3))
}

echo "== building"
if ! { cmake -S . -B build -DVORNIX_BUILD_TESTS=ON >/dev/null && cmake --build build -j"$(nproc)"; } >"$logs/build.log" 2>&1; then
  tail -50 "$logs/build.log"
  echo "check: 0 passed, 1 failed"
  exit 1
fi

# Host: GoogleTest through CTest.
ctest --test-dir build --output-on-failure >"$logs/host.log" 2>&1
host_status=$?
total=$(grep -oE 'tests? failed out of [0-9]+' "$logs/host.log" | grep -oE '[0-9]+$' || echo 0)
bad=$(grep -oE '[0-9]+ tests? failed out of' "$logs/host.log" | grep -oE '^[0-9]+' || echo 0)
[ "$host_status" -ne 0 ] && [ "$bad" -eq 0 ] && bad=1
[ "$bad" -ne 0 ] && grep -E 'FAILED|Failure|error' "$logs/host.log" | head -40
count host $((total - bad)) "$bad"

# Node test runner suites: the document's logic and sound, then the built page.
node_suite() { # name directory per-test-timeout-ms
  local log="$logs/$1.log"
  # A test that hangs fails at its timeout instead of holding up the run.
  timeout 1800 node --test --test-reporter=tap --test-concurrency=1 --test-timeout="$3" "$2"/ >"$log" 2>&1
  local status=$?
  local ok bad
  ok=$(grep -E '^# pass ' "$log" | awk '{print $3}' | tail -1)
  bad=$(grep -E '^# fail ' "$log" | awk '{print $3}' | tail -1)
  ok=${ok:-0}; bad=${bad:-0}
  [ "$status" -ne 0 ] && [ "$bad" -eq 0 ] && bad=1
  [ "$bad" -ne 0 ] && grep -B2 -A25 -E '^not ok|^\s+not ok' "$log" | head -120
  count "$1" "$ok" "$bad"
}
node_suite document tests/document 120000
node_suite browser tests/browser 300000

# The real program under Xvfb, D-Bus, AT-SPI and PulseAudio.
if [ -x tests/app/run.sh ]; then
  tests/app/run.sh >"$logs/app.log" 2>&1
  status=$?
  ran=$(grep -oE '^Ran [0-9]+ tests?' "$logs/app.log" | awk '{s+=$2} END {print s+0}')
  bad=$(grep -oE '(failures|errors)=[0-9]+' "$logs/app.log" | grep -oE '[0-9]+' | awk '{s+=$1} END {print s+0}')
  [ "$status" -ne 0 ] && [ "$bad" -eq 0 ] && bad=1
  [ "$bad" -ne 0 ] && tail -80 "$logs/app.log"
  count app $((ran - bad < 0 ? 0 : ran - bad)) "$bad"
fi

# Bounded fuzzing of every untrusted input the host parses.
if [ -x tests/fuzz/run.sh ]; then
  tests/fuzz/run.sh >"$logs/fuzz.log" 2>&1
  status=$?
  ok=$(grep -cE '^fuzz: .* ok$' "$logs/fuzz.log")
  bad=$(grep -cE '^fuzz: .* FAILED' "$logs/fuzz.log")
  [ "$status" -ne 0 ] && [ "$bad" -eq 0 ] && bad=1
  [ "$bad" -ne 0 ] && tail -60 "$logs/fuzz.log"
  count fuzz "$ok" "$bad"
fi

echo "check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
