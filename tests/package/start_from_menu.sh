#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the installed instrument the way a desktop's menu does and checks
# that it came up; install_and_start.sh runs it on a private X display and
# session bus (xvfb-run, dbus-run-session).
#
#   tests/package/start_from_menu.sh <stderr-file>
#
# Checks, waiting at most 30 s for each: a window titled "Vornix" is mapped;
# the process behind it runs /usr/bin/vornix; the document loaded
# (its "Start Osc" button is in the accessible tree). Then quits it with its
# Ctrl+Q shortcut and waits for it to end. The program's stderr goes to
# <stderr-file>.
set -euo pipefail
here=$(dirname "$0")
stderr_file=$1
entry=/usr/share/applications/com.vornix.dev.desktop

fail() {
  echo "package test: $*" >&2
  exit 1
}

# The menu's way: GIO reads the installed entry and runs its Exec line; the
# program inherits this shell's stderr.
grep -qx 'Exec=vornix' "$entry" || fail "$entry: unexpected $(grep '^Exec=' "$entry")"
started=$(date +%s%N)
gtk-launch com.vornix.dev 2>>"$stderr_file"

# Searched again and again rather than with --sync: a search fails outright
# (BadWindow) when another client's window goes away while it walks the tree.
window=
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  window=$(xdotool search --onlyvisible --name '^Vornix$' 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no window titled Vornix mapped within 30 s"
mapped=$(date +%s%N)
pid=$(xdotool getwindowpid "$window")
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = /usr/bin/vornix ] || fail "the window belongs to $exe, not /usr/bin/vornix"
echo "package test: window mapped $(((mapped - started) / 1000000)) ms after the launch;" \
  "process $pid runs $exe"

/usr/bin/python3 "$here/document_loaded.py" "$pid" 30 || fail "the document did not load"

xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  fail "the program did not quit on Ctrl+Q within 10 s"
fi
echo "package test: the program quit on Ctrl+Q"
