#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up benchmark: time from launch to the window mapped and to the
# document's load event (median of 5), and the resident memory of the host
# and its web processes, for vornix and for a bare GTK 3 + WebKit window that
# loads about:blank (built here, as the floor); then the same with both load
# events seen alike, the floor also on a small page (see bench/startup.py).
#
#   [STARTUP_ROUNDS=N] bench/startup.sh [path/to/vornix] [path/to/other/vornix]
#
# vornix defaults to build/vornix. A second build (an older commit's, say,
# built in its own directory so that it finds its own audio extension) joins
# the rounds of the paired measure, so two builds are compared launch by
# launch on the same machine at the same time.
#
# Runs on its own Xvfb display with its own session and accessibility buses,
# all stopped again by PID at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
vornix=$(realpath "${1:-build/vornix}")
[ -x "$vornix" ] || { echo "startup: no executable at $vornix (build first)" >&2; exit 1; }
other=
if [ -n "${2:-}" ]; then
  other=$(realpath "$2")
  [ -x "$other" ] || { echo "startup: no executable at $other" >&2; exit 1; }
fi

work=$(mktemp -d /tmp/vornix-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The session's document portal may still have its mount in the runtime dir.
  if mountpoint -q "$work/runtime/doc" 2>/dev/null; then fusermount -u -z "$work/runtime/doc" || true; fi
  for _ in 1 2 3 4 5; do rm -rf "$work" 2>/dev/null && break; sleep 0.5; done
}
trap cleanup EXIT

# The helpers: the load watcher and the X map watcher (bench/startup.py
# builds the floor program itself, as the other benches do).
read -r -a gui <<<"$(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)"
cc -O2 -shared -fPIC bench/load_watch.c "${gui[@]}" -o "$work/load_watch.so"
read -r -a x11 <<<"$(pkg-config --cflags --libs x11)"
cc -O2 bench/map_watch.c "${x11[@]}" -o "$work/map_watch"

# A display of our own.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 number <&"$fd" || { echo "startup: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

# A session bus with the accessibility bus on it; the run happens inside.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# shellcheck disable=SC2016 # (the inner shell expands its own arguments)
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  sleep 0.5
  /usr/bin/python3 bench/startup.py "$1" "$2" "$3" 2>&1
  status=$?
  kill "$launcher"; wait "$launcher" 2>/dev/null
  exit $status
' bench "$vornix" "$work" "$other" 2>"$work/session.log" || { tail -20 "$work/session.log" >&2; exit 1; }
