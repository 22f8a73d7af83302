#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, end to end: builds it, checks what it declares and
# holds, then installs it as a user would, starts it from its desktop entry
# and removes it again.
#
#   tests/package/install_and_start.sh <package-build-dir>
#
# Installing needs root (or sudo without a password); without it the
# package is still built and checked, and the script exits 77 (skipped).
# The package is removed again on every way out once it was installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: tests/package/install_and_start.sh <package-build-dir>}
case "$build" in /*) ;; *) build=$PWD/$build ;; esac

fail() {
  echo "package test: $*" >&2
  exit 1
}

# ---- Build the package -------------------------------------------------------
deb=$(scripts/package.sh "$build" | tail -n1)
[ -f "$deb" ] || fail "scripts/package.sh printed no package file ($deb)"
arch=$(dpkg --print-architecture)
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "vornix_${version}_${arch}.deb" ] || fail "unexpected file name $deb"
echo "package test: built $deb"

# ---- What it declares: the libraries it links and the plugins it plays through
depends=$(dpkg-deb -f "$deb" Depends)
echo "package test: Depends: $depends"
# One package name a line, without version or alternatives' separators.
names=$(tr ',|' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for name in libwebkit2gtk-4.1-0 libgtk-3-0 libpulse0 libzita-convolver4; do
  grep -qx "$name" <<<"$names" || fail "Depends names no $name"
done
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "Section is not sound"

# ---- What it holds -------------------------------------------------------------
entry=/usr/share/applications/com.vornix.dev.desktop
contents=$(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }')
for file in /usr/bin/vornix "$entry" \
  /usr/share/icons/hicolor/192x192/apps/com.vornix.dev.png \
  /usr/share/icons/hicolor/512x512/apps/com.vornix.dev.png \
  /usr/share/man/man1/vornix.1.gz; do
  grep -qx "$file" <<<"$contents" || fail "the package holds no $file"
done
echo "package test: the package holds the program, its entry, icons and manual page"

# ---- Install, start, remove: needs root -----------------------------------------
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "package test: skipped installing: needs root or sudo without a password"
  exit 77
fi
if dpkg-query -W -f='${Status}' vornix 2>/dev/null | grep -q 'install ok installed'; then
  echo "package test: skipped installing: a vornix package is installed already; not replacing it"
  exit 77
fi

# What the steps below run, missing on a machine set up without it.
missing=()
for tool in apt-get man desktop-file-validate gtk-launch xvfb-run dbus-run-session xdotool; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || missing+=("python3 Atspi")
[ ${#missing[@]} -eq 0 ] || fail "missing: ${missing[*]} (Debian man-db, desktop-file-utils, libgtk-3-bin, xvfb, dbus, xdotool, python3-gi, gir1.2-atspi-2.0)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vornix-package.XXXXXX")
# shellcheck disable=SC2317 # (called by the EXIT trap)
cleanup() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vornix >/dev/null ||
    echo "package test: could not remove the vornix package" >&2
  rm -rf "$scratch"
}
trap cleanup EXIT

"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >/dev/null
echo "package test: installed with apt-get install $deb"

# The one on the PATH is the package's, of the package's version.
[ "$(command -v vornix)" = /usr/bin/vornix ] || fail "vornix on the PATH is $(command -v vornix)"
said=$(vornix --version) || fail "vornix --version failed"
[ "$said" = "vornix $version" ] || fail "vornix --version says '$said', the package is $version"
[ -f /usr/share/man/man1/vornix.1.gz ] ||
  fail "dpkg left out the manual page (a path-exclude in /etc/dpkg/dpkg.cfg.d?)"
page=$(man -w vornix) || fail "man -w vornix finds no manual page"
[ "$page" = /usr/share/man/man1/vornix.1.gz ] || fail "man -w vornix finds $page"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"

# A fresh home, as a new user has it; the program's stderr is kept to show it.
mkdir -p "$scratch/home"
stderr_file=$scratch/stderr
: >"$stderr_file"
status=0
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$scratch/home" \
  xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- \
  tests/package/start_from_menu.sh "$stderr_file" || status=$?
if [ -s "$stderr_file" ]; then
  echo "package test: the program's stderr:"
  sed 's/^/  | /' "$stderr_file"
fi
[ "$status" -eq 0 ] || fail "starting the installed program failed"
# The program's own lines (the libraries' complaints about a machine without
# sound card, MIDI or JACK are not its failures).
if grep -Ei '^vornix: .*(could not|cannot|not found|fail)' "$stderr_file" >&2; then
  fail "the program reported a failure on stderr (above)"
fi
echo "package test: passed"
