#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs every test through
# CTest, labelled by kind: host (GoogleTest), document (its logic and sound,
# node --test), browser (the built page in Chromium), app (the real program
# under Xvfb), fuzz (bounded fuzzing) and gate (format and lint checks).
# Prints how each kind fared, then one summary line; exits non-zero when
# anything failed. Logs: build/test-logs/{build,ctest}.log, ctest.xml (JUnit).
#
#   scripts/check.sh           everything, one entry after another (CI's command)
#   scripts/check.sh --quick   the fast loop: the entries labelled quick (the
#                              gates, the host tests that open no window, the
#                              document tests), as many at once as there are cores
set -uo pipefail
cd "$(dirname "$0")/.." || exit

selection=()
parallel=()
case "${1:-}" in
  --quick) selection=(-L quick); parallel=(-j "$(nproc)") ;;
  "") ;;
  *) echo "usage: scripts/check.sh [--quick]" >&2; exit 2 ;;
esac

build=build
logs=$build/test-logs
junit=$PWD/$logs/ctest.xml
# A limit for entries that set none of their own (the host's GoogleTest cases).
default_timeout=300

give_up() { # what failed, before any test ran
  echo "check: $1 failed"
  echo "check: 0 passed, 1 failed"
  exit 1
}

scripts/setup.sh test || give_up "set-up"

mkdir -p "$logs"
start=$SECONDS
echo "== building (log: $logs/build.log)"
if ! { cmake -S . -B "$build" -DVORNIX_BUILD_TESTS=ON && cmake --build "$build" -j"$(nproc)"; } \
  >"$logs/build.log" 2>&1; then
  tail -50 "$logs/build.log"
  give_up "the build"
fi
# The host tests again, with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a tree of their own (the sanitize entries run them).
if [ ${#selection[@]} -eq 0 ]; then
  echo "== building the sanitized host tests (log: $logs/build-sanitize.log)"
  if ! { cmake -S . -B "$build-sanitize" -DVORNIX_SANITIZE=ON -DVORNIX_BUILD_TESTS=ON &&
    cmake --build "$build-sanitize" --target host_tests -j"$(nproc)"; } \
    >"$logs/build-sanitize.log" 2>&1; then
    tail -50 "$logs/build-sanitize.log"
    give_up "the sanitized build"
  fi
fi

# Every entry, one after another (they measure sound and timing); the quick
# selection in parallel (none of its entries measures time). The terminal
# gets one line per entry; the log gets everything, with the output of each
# entry that failed.
echo "== testing (log: $logs/ctest.log)"
rm -f "$junit"
ctest --test-dir "$build" "${selection[@]}" "${parallel[@]}" --output-on-failure \
  --timeout "$default_timeout" --output-junit "$junit" 2>&1 |
  tee "$logs/ctest.log" | grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test +#'
ctest_status=${PIPESTATUS[0]}
sed -n '/^The following tests FAILED/,$p' "$logs/ctest.log"

# The summary comes from CTest's own records: the entries it knows with their
# labels (--show-only=json-v1) and how each one ended (the JUnit file). An
# entry missing from the JUnit file did not run to an end and counts as failed.
ctest --test-dir "$build" "${selection[@]}" --show-only=json-v1 >"$logs/ctest-entries.json" 2>>"$logs/ctest.log"
took="$(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"
/usr/bin/python3 - "$logs/ctest-entries.json" "$junit" "$ctest_status" "$took" <<'EOF'
import json
import sys
import xml.etree.ElementTree as ElementTree

entries_file, junit_file, ctest_status, took = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

labels = {}
try:
    with open(entries_file) as f:
        for test in json.load(f)["tests"]:
            found = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
            labels[test["name"]] = found[0] if found else ["unlabelled"]
except (OSError, ValueError, KeyError) as error:
    print(f"check: cannot read the list of entries: {error}")

# CTest writes status="run" for a pass, "fail" for a failure or time-out,
# "notrun" for an entry that could not start or was skipped, "disabled".
ended = {}
output = {}
try:
    for case in ElementTree.parse(junit_file).getroot().iter("testcase"):
        skipped = case.find("skipped") is not None
        status = case.get("status")
        ended[case.get("name")] = "passed" if status == "run" else (
            "skipped" if status == "disabled" or (status == "notrun" and skipped) else "failed")
        output[case.get("name")] = case.findtext("system-out") or ""
except (OSError, ElementTree.ParseError) as error:
    print(f"check: cannot read CTest's results: {error}")

# The end of what the first few failed entries printed (all of it is in ctest.log).
shown = [name for name, result in ended.items() if result == "failed"][:5]
for name in shown:
    print(f"== {name}, last lines:")
    print("\n".join(output[name].rstrip().splitlines()[-25:]))

outcome = {name: ended.get(name, "failed") for name in labels}
outcome.update({name: result for name, result in ended.items() if name not in labels})
for name in outcome.keys() - labels.keys():
    labels[name] = ["unlabelled"]

print(f"== by kind (build and tests took {took})")
kinds = ["host", "document", "browser", "app", "fuzz", "gate", "sanitize"]
kinds += sorted({label for found in labels.values() for label in found} - set(kinds) - {"quick"})
for kind in kinds:
    names = [name for name in outcome if kind in labels[name]]
    if not names:
        continue
    count = {result: sum(outcome[name] == result for name in names) for result in ("passed", "failed", "skipped")}
    line = f"  {kind:<10} {count['passed']:4} passed, {count['failed']} failed"
    if count["skipped"]:
        line += f", {count['skipped']} skipped"
    failed = sorted(name for name in names if outcome[name] == "failed")
    if failed:
        line += ": " + " ".join(failed[:8]) + (f" and {len(failed) - 8} more" if len(failed) > 8 else "")
    print(line)

passed = sum(result == "passed" for result in outcome.values())
failed = sum(result == "failed" for result in outcome.values())
if ctest_status != 0 and failed == 0:
    print(f"check: CTest ended with status {ctest_status} though no entry failed")
    failed = 1
print(f"check: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
EOF
