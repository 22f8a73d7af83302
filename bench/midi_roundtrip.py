# SPDX-License-Identifier: GPL-3.0-or-later
"""MIDI round trip through the real window: from a controller's CC 18 until
the pass it causes leaves the chosen output, over JACK (dummy driver).

    tests/app/run.sh --exec /usr/bin/python3 bench/midi_roundtrip.py [trials]

A peer plays CC 18 with a new value every 120 ms (more than the 50 ms send
window, so each one causes a pass) and times, with its own monotonic clock,
how long until the same controller value comes back from the program.
Prints the median, 90th percentile and worst time in milliseconds, and how
many values never came back (a CC that reaches the page inside the 50 ms
window of the previous pass is applied but not sent, by design). The
figures include two JACK periods at most (1024 frames at 48 kHz, 21.3 ms
each, in tests/app/run.sh) on top of the program's own path."""

import statistics
import sys
import threading
import time

import gi
import rtmidi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, "tests/app")
from harness import Vornix, wait_until  # noqa: E402


def main():
    trials = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    keys = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name="benchkeys")
    keys.open_virtual_port("out")
    synth = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name="benchsynth")
    synth.open_virtual_port("in")
    back = {}
    arrived = threading.Event()

    def hear(event, _):
        message = event[0]
        if message[:2] == [176, 18] and message[2] not in back:
            back[message[2]] = time.monotonic()
            arrived.set()

    synth.set_callback(hear)
    with Vornix() as app:
        select = app.control("midiOutputSelect")
        Atspi.Component.grab_focus(select)
        app.key("Down")
        wait_until(lambda: any("Output selected" in app.text(n) for n in app.find_all(within=app.document)),
                   10, 0.2, "the output to be chosen")
        times = []
        for trial in range(trials):
            value = 1 + trial % 126
            back.pop(value, None)
            arrived.clear()
            sent = time.monotonic()
            keys.send_message([176, 18, value])
            arrived.wait(1.0)
            if value in back:
                times.append((back[value] - sent) * 1000)
            time.sleep(0.12)
    lost = trials - len(times)
    times.sort()
    print(f"midi round trip over {len(times)} trials ({lost} lost): "
          f"median {statistics.median(times):.1f} ms, "
          f"p90 {times[int(0.9 * (len(times) - 1))]:.1f} ms, worst {times[-1]:.1f} ms")


if __name__ == "__main__":
    main()
