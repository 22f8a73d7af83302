# SPDX-License-Identifier: GPL-3.0-or-later
"""Button presses during a MIDI control-change flood, in the real window.

    tests/app/run.sh --exec /usr/bin/python3 bench/midi_flood_press.py [seconds=20] [per_cycle=430]

A JACK client sends control changes on all eight sound controllers (18 to 25)
for `seconds`, `per_cycle` of them in each JACK cycle of the test setting
(430 a cycle are about 20,000 messages a second; the figure printed is the
rate reached), with the oscillator and reverb running, then sets each
controller once to an end value. Meanwhile the LFO button is pressed
every 1.5 s through the accessibility interface and the time until its label
changes is taken. The same presses are timed first without the flood (the
floor: the accessibility round trip itself), and last the time from the
flood's end until the sliders show the end values. Prints the figures."""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from harness import ControlChangeFlood, Vornix, wait_until  # noqa: E402

CONTROLLERS = list(range(18, 26))
SLIDERS = ["freq", "modDepth", "filterCutoff", "lfoRate", "lfoAmp", "distortion", "reverbFeedback", "reverbSize"]
ENDS = {cc: 127 if cc % 2 else 0 for cc in CONTROLLERS}
EXPECTED = [20, 2000, 60, 50, 0, 2, 0, 5]  # the sliders at ENDS, in SLIDERS order


def presses(app, lfo, count, pause):
    times = []
    for _ in range(count):
        time.sleep(pause)
        before = app.name(lfo)
        pressed = time.monotonic()
        app.press(lfo)
        wait_until(lambda: app.name(lfo) != before, 60, 0.005, "the LFO button to answer")
        times.append(time.monotonic() - pressed)
    return times


def figures(times):
    return f"median {statistics.median(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms ({len(times)} presses)"


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    per_cycle = int(sys.argv[2]) if len(sys.argv) > 2 else 430
    with Vornix() as app:
        wait_until(lambda: "MIDI: Connected" in app.status_line(), 10, 0.1, "MIDI access")
        flood = ControlChangeFlood("floodkeys", CONTROLLERS, per_cycle)
        flood.wait_heard()
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        app.press(app.control("reverbToggle"))
        app.wait_name(app.control("reverbToggle"), "Disable Reverb", timeout=10)
        sliders = [app.control(name) for name in SLIDERS]
        lfo = app.control("lfoToggle")
        quiet = presses(app, lfo, 6, 0.5)

        flood.start()
        started = time.monotonic()
        during = presses(app, lfo, int(seconds / 1.5) - 1, 1.0)
        time.sleep(max(0.0, seconds - (time.monotonic() - started)))
        flood.finish(ENDS)
        ended = flood.wait_finished()
        wait_until(lambda: [app.value(s) for s in sliders] == EXPECTED, 30, 0.01, "the end values")
        settled = time.monotonic() - ended
        flood.close()
    print(f"presses without the flood: {figures(quiet)}")
    print(f"presses during the flood ({flood.rate():,.0f} messages/s for {seconds:g} s,"
          f" {flood.full_cycles} cycles with a full buffer): {figures(during)}")
    print(f"flood's end → sliders at the last values: {settled * 1000:.0f} ms (read through the accessibility tree)")
    print(f"load average: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
