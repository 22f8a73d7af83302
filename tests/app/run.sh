#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the app-level tests: the real vornix binary driven through AT-SPI.
#
# Starts every service those tests need, each in a private, throw-away
# setting so that parallel runs and the user's own desktop never meet:
#   - Xvfb on a free display (picked by Xvfb itself through -displayfd),
#   - a private session D-Bus daemon and the accessibility bus on it,
#   - PulseAudio with the null sink "vsink" (default sink; its monitor
#     "vsink.monitor" is what the tests record),
#   - a JACK server with the dummy driver under a private server name,
#   - HOME and the XDG directories under one temporary directory, with the
#     XDG download directory at $VORNIX_TEST_DOWNLOADS.
# Every service is stopped by its PID afterwards, also on failure or Ctrl-C.
#
#   tests/app/run.sh                   every tests/app/test_*.py
#   tests/app/run.sh test_sound.py     only the files matching this pattern
#   tests/app/run.sh --exec CMD ARGS   runs CMD in the same setting instead
#                                      (screenshots, trying things by hand)
#
# The binary under test is $VORNIX_BINARY (default build/vornix).
# Output ends with unittest's "Ran N tests" and "OK" / "FAILED (...)" lines.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
repo=$PWD

pattern=${1:-test_*.py}
command=()
if [ "${1:-}" = --exec ]; then
  shift
  command=("$@")
fi
export VORNIX_BINARY=${VORNIX_BINARY:-$repo/build/vornix}
case "$VORNIX_BINARY" in /*) ;; *) VORNIX_BINARY=$repo/$VORNIX_BINARY ;; esac
if [ ! -x "$VORNIX_BINARY" ]; then
  echo "app tests: no executable at $VORNIX_BINARY (build it first)" >&2
  exit 2
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/vornix-app.XXXXXX")
services=() # "name:pid", stopped in reverse order
tests_pid=

# shellcheck disable=SC2317 # (called from cleanup, which the EXIT trap calls)
stop_services() {
  local i entry name pid
  for ((i = ${#services[@]} - 1; i >= 0; i--)); do
    entry=${services[i]}
    name=${entry%%:*}
    pid=${entry##*:}
    # The service first, so that it can stop its own helpers; then whatever
    # is left of its process group (each service leads its own group: the
    # accessibility bus's daemon and registry, activated D-Bus services).
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM -- "-$pid" 2>/dev/null
    if kill -0 "$pid" 2>/dev/null; then
      echo "app tests: $name ($pid) did not stop; killing it" >&2
      kill -KILL -- "-$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  services=()
}

# shellcheck disable=SC2317 # (called by the EXIT trap)
cleanup() {
  trap '' INT TERM HUP # a second Ctrl-C must not leave services behind
  local pid
  # The tests first (they end the programs they started), then any program
  # they left running, then the services.
  if [ -n "$tests_pid" ] && kill -TERM "$tests_pid" 2>/dev/null; then
    for _ in $(seq 100); do
      kill -0 "$tests_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$tests_pid" 2>/dev/null
  fi
  for pid in "$root"/programs/*; do
    pid=${pid##*/}
    [ "$pid" = "*" ] && continue # (no programs recorded)
    kill -TERM -- "-$pid" 2>/dev/null && sleep 1
    kill -KILL -- "-$pid" 2>/dev/null
  done
  # A sound server a test started in place of the one started here.
  pid=$(cat "$root/sound-server.pid" 2>/dev/null)
  if [ -n "$pid" ] && ! printf '%s\n' "${services[@]}" | grep -qx "pulseaudio:$pid"; then
    kill -TERM -- "-$pid" 2>/dev/null && sleep 0.5
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  stop_services
  # Nothing should have mounted anything in here; if something did, unmount.
  awk -v root="$root" 'index($2, root) == 1 {print $2}' /proc/mounts |
    while read -r mount; do fusermount3 -u "$mount" 2>/dev/null || umount "$mount" 2>/dev/null; done
  rm -rf "$root" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# start NAME COMMAND...: runs COMMAND in its own session (so in its own
# process group) and records its PID.
start() {
  local name=$1
  shift
  setsid "$@" &
  services+=("$name:$!")
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "app tests: $what not ready after ${seconds}s" >&2
      return 1
    fi
    sleep 0.1
  done
}

fail() {
  echo "app tests: $*" >&2
  for log in "$root"/logs/*.log; do
    [ -s "$log" ] && { echo "--- $log"; tail -20 "$log"; } >&2
  done
  exit 1
}

mkdir -p "$root/logs"
logs=$root/logs

# A private home and XDG tree; the download directory is a known place.
export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$root/runtime
export VORNIX_TEST_DOWNLOADS=$HOME/Downloads
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$VORNIX_TEST_DOWNLOADS"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$XDG_CONFIG_HOME/user-dirs.dirs" <<EOF
XDG_DOWNLOAD_DIR="$VORNIX_TEST_DOWNLOADS"
EOF
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS PULSE_SERVER JACK_DEFAULT_SERVER WAYLAND_DISPLAY
unset GTK_MODULES NO_AT_BRIDGE

# X server on a display it picks itself.
exec 5>"$root/display"
start xvfb Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$logs/xvfb.log" 2>&1
exec 5>&-
wait_for 30 "Xvfb" grep -qE '^[0-9]+$' "$root/display" || fail "Xvfb did not start"
DISPLAY=:$(head -1 "$root/display")
export DISPLAY
export GDK_BACKEND=x11

# Private session bus, listening inside the temporary directory. It
# activates nothing: every service the tests need is started here, and the
# desktop portals (with their FUSE mounts) stay out of the way.
cat >"$root/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$root</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
start dbus dbus-daemon --config-file="$root/session.conf" --nofork --nopidfile \
  --print-address=6 6>"$root/bus-address" 2>"$logs/dbus.log"
wait_for 20 "D-Bus" grep -q '^unix:' "$root/bus-address" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$root/bus-address")
export DBUS_SESSION_BUS_ADDRESS

# shellcheck disable=SC2317 # (called by wait_for)
a11y_bus_ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus | grep -q 'boolean true'
}
# The accessibility bus, announced on the session bus as org.a11y.Bus.
start at-spi /usr/libexec/at-spi-bus-launcher --launch-immediately >"$logs/at-spi.log" 2>&1
# (Asking for the name's owner does not start a second one by activation.)
wait_for 20 "the accessibility bus" a11y_bus_ready || fail "the accessibility bus did not start"

# PulseAudio with the null sink vsink. A test that stops it and starts it
# again (harness/sound_server.py) keeps the PID of the server it started in
# $root/sound-server.pid; cleanup stops that one too.
start pulseaudio tests/app/sound_server.sh >"$logs/pulseaudio.log" 2>&1
echo "${services[-1]##*:}" >"$root/sound-server.pid"
wait_for 30 "PulseAudio" pactl info || fail "PulseAudio did not start"
pactl set-default-sink vsink >/dev/null 2>&1

# JACK with the dummy driver, under a server name of its own; the MIDI tests
# and the program reach it through JACK_DEFAULT_SERVER. JACK keeps at most
# eight servers in a machine-wide registry and frees the entry of a server
# that died only when one of the same name starts, so the names come from a
# small pool (parallel runs take different ones) instead of being unique.
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
jack_ready=
for slot in 1 2 3 4 5 6; do
  export JACK_DEFAULT_SERVER=vornix-test-$slot
  jack_lsp >/dev/null 2>&1 && continue # taken by a parallel run
  start jackd jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 \
    >"$logs/jackd.log" 2>&1
  jack_pid=${services[-1]##*:}
  # shellcheck disable=SC2317 # (called by wait_for)
  jack_up() { jack_lsp || ! kill -0 "$jack_pid"; }
  wait_for 20 "JACK" jack_up && kill -0 "$jack_pid" 2>/dev/null && jack_lsp >/dev/null 2>&1 &&
    { jack_ready=1; break; }
done
if [ -z "$jack_ready" ]; then
  echo "app tests: JACK did not start; MIDI tests will fail" >&2
  tail -20 "$logs/jackd.log" >&2
fi

export VORNIX_TEST_ROOT=$root PYTHONDONTWRITEBYTECODE=1
# In the background, so that a signal to this script is handled at once
# (cleanup ends the tests, then the services).
if [ ${#command[@]} -gt 0 ]; then
  "${command[@]}" &
else
  # (PyGObject flags several libatspi calls as deprecated; the noise hides results.)
  /usr/bin/python3 -W ignore::DeprecationWarning -m unittest discover -s tests/app -t tests/app -p "$pattern" -v 2>&1 &
fi
tests_pid=$!
wait "$tests_pid"
status=$?
tests_pid=
exit "$status"
