#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tests' sound server: PulseAudio with one null sink "vsink" (its monitor
# "vsink.monitor" is what the tests record). module-always-sink keeps a sink
# even if that one goes away. Started by run.sh for every run, and by the
# tests that stop the server and start it again (harness/sound_server.py).
exec pulseaudio --daemonize=no --exit-idle-time=-1 -n --disallow-exit \
  --use-pid-file=no --log-target=stderr \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=vsink rate=48000 channels=2" \
  --load=module-always-sink
