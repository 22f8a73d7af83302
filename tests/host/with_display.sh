#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a display and a session bus of its own: a fresh Xvfb
# server and D-Bus session that end with it. CTest runs each window-service
# case (and the listing of the cases) through this, so every case gets a
# window of its own.
exec xvfb-run -a dbus-run-session -- "$@"
