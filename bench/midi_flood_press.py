"""Button presses during a MIDI control-change flood, in the real window.

    tests/app/run.sh --exec /usr/bin/python3 bench/midi_flood_press.py [seconds=20]

A JACK client sends control changes on all eight sound controllers (18 to 25)
at about 18,000 messages a second (faster overruns the JACK MIDI buffer of the
test setting) for `seconds`, with the oscillator and reverb running, then sets
each controller once to an end value. Meanwhile the LFO button is pressed
every 1.5 s through the accessibility interface and the time until its label
changes is taken. The same presses are timed first without the flood (the
floor: the accessibility round trip itself), and last the time from the
flood's end until the sliders show the end values. Prints the figures."""

import os
import statistics
import sys
import threading
import time

import rtmidi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from harness import Vornix, wait_until  # noqa: E402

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
    keys = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name="floodkeys")
    keys.open_virtual_port("out")
    with Vornix() as app:
        wait_until(lambda: "MIDI: Connected" in app.status_line(), 10, 0.1, "MIDI access")
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        app.press(app.control("reverbToggle"))
        app.wait_name(app.control("reverbToggle"), "Disable Reverb", timeout=10)
        sliders = [app.control(name) for name in SLIDERS]
        lfo = app.control("lfoToggle")
        quiet = presses(app, lfo, 6, 0.5)

        sent = [0]
        ended = [0.0]

        def flood():
            start = time.monotonic()
            step = 0
            while time.monotonic() - start < seconds:
                for _ in range(12):
                    for cc in CONTROLLERS:
                        keys.send_message([176, cc, (step * 37 + cc * 11) % 128])
                    step += 1
                sent[0] += 12 * len(CONTROLLERS)
                time.sleep(0.005)
            for cc in CONTROLLERS:
                keys.send_message([176, cc, ENDS[cc]])
            ended[0] = time.monotonic()

        flooding = threading.Thread(target=flood)
        flooding.start()
        during = presses(app, lfo, int(seconds / 1.5) - 1, 1.0)
        flooding.join()
        wait_until(lambda: [app.value(s) for s in sliders] == EXPECTED, 30, 0.01, "the end values")
        settled = time.monotonic() - ended[0]
    keys.delete()
    print(f"presses without the flood: {figures(quiet)}")
    print(f"presses during the flood ({sent[0] / seconds:,.0f} messages/s for {seconds:g} s): {figures(during)}")
    print(f"flood's end → sliders at the last values: {settled * 1000:.0f} ms (read through the accessibility tree)")
    print(f"load average: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
