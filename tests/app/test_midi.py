# SPDX-License-Identifier: GPL-3.0-or-later
"""MIDI in and out of the real window, through a JACK server on the dummy
driver (these machines have no ALSA sequencer device), as a player meets it:
a controller moves the tone, and a synthesizer hears the parameters.

A small peer stands in for both: a JACK client "peerkeys" whose output port
plays control changes into the program, and a client "peersynth" whose input
port records what the program sends. Both exist before the program starts,
because the page lists the ports as they stand when it is granted access."""

import time
import unittest

import gi
import rtmidi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


from harness import ControlChangeFlood, Vornix, listen_until, record, wait_until  # noqa: E402

SOUND_CONTROLLERS = list(range(18, 26))
# The defaults as controller values, with freq at controller value 64 (2026 Hz).
EXPECTED_PASS = [[176, 18, 64], [176, 19, 32], [176, 20, 6], [176, 21, 13],
                 [176, 22, 32], [176, 23, 13], [176, 24, 67], [176, 25, 42]]
JACK_PERIOD = 1024 / 48000  # the dummy driver's period in tests/app/run.sh
SOUND_PARAMS = ["freq", "modDepth", "filterCutoff", "lfoRate", "lfoAmp", "distortion",
                "reverbFeedback", "reverbSize"]
FLOOD_SECONDS = 5


def midi_status(app):
    """The text of the status line between "MIDI:" and the next "|"."""
    for node in app.find_all(within=app.document):
        text = app.text(node)
        if text.startswith("MIDI:") and "|" in text:
            return text[len("MIDI:"):text.index("|")].strip()
    return None


class MidiTest(unittest.TestCase):
    def setUp(self):
        self.keys = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name="peerkeys")
        self.addCleanup(self.keys.delete)
        self.keys.open_virtual_port("out")
        self.synth = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name="peersynth")
        self.addCleanup(self.synth.delete)
        self.synth.open_virtual_port("in")
        # (arrival time, message); the times are JACK's, as RtMidi measures
        # them between consecutive messages, so Python's scheduling does not
        # blur them.
        self.heard = []
        self.synth.set_callback(self.hear)
        self.app = Vornix().start()
        self.addCleanup(self.app.stop)
        wait_until(lambda: midi_status(self.app) == "Connected", 10, 0.1, "MIDI access")

    def hear(self, event, _):
        message, delta = event
        at = self.heard[-1][0] + delta if self.heard else 0.0
        self.heard.append((at, message))

    def test_a_control_change_on_channel_1_moves_the_tone(self):
        app = self.app
        app.set_value(app.control("modDepth"), 0)
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        before = listen_until(lambda rec: abs(rec.dominant_frequency() - 440) < 10, timeout=10)
        self.assertAlmostEqual(before.dominant_frequency(), 440, delta=10)

        # Another channel is ignored; channel 1 moves the slider and the tone.
        self.keys.send_message([177, 18, 100])
        time.sleep(0.5)
        self.assertAlmostEqual(record(0.5).dominant_frequency(), 440, delta=10)
        self.keys.send_message([176, 18, 64])
        after = listen_until(lambda rec: abs(rec.dominant_frequency() - 2026) < 15, timeout=10)
        self.assertAlmostEqual(after.dominant_frequency(), 2026, delta=15)
        self.assertGreater(after.rms_db(), -60)
        wait_until(lambda: app.value(app.control("freq")) == 2026, 10, 0.2, "freq at 2026")

    def test_the_chosen_output_hears_passes_of_eight_controllers_at_most_one_per_50_ms(self):
        app = self.app
        select = app.control("midiOutputSelect")
        # Nothing goes out before an output is chosen.
        for _ in range(20):
            self.keys.send_message([176, 18, 64])
            time.sleep(0.01)
        time.sleep(0.3)
        self.assertEqual(self.heard, [])

        # Choose the synthesizer as a keyboard user does: focus the list and
        # step to its first port (the placeholder cannot be chosen).
        self.assertTrue(Atspi.Component.grab_focus(select))
        app.key("Down")
        wait_until(lambda: midi_status(app) == "Connected (Output selected)", 5, 0.1,
                   "the output to be chosen")

        # A controller playing far faster than 50 ms; every frame that
        # received messages applies the parameters, and each apply may send a
        # pass.
        self.heard.clear()
        start = time.monotonic()
        while time.monotonic() - start < 2.0:
            self.keys.send_message([176, 18, 64])
            time.sleep(0.004)
        time.sleep(0.5)

        messages = [message for _, message in self.heard]
        passes = [self.heard[i:i + 8] for i in range(0, len(self.heard), 8)]
        self.assertGreaterEqual(len(passes), 3, messages)
        for one in passes:
            self.assertEqual([message for _, message in one], EXPECTED_PASS, messages)
        # A pass reaches the peer in the JACK cycle after it was sent; on a
        # busy machine without real-time scheduling a cycle may come late and
        # bring two passes at once, so the bound holds over the whole span
        # (with a few cycles of slack), not between neighbours.
        starts = [one[0][0] for one in passes]
        span = starts[-1] - starts[0]
        self.assertLessEqual((len(passes) - 1) * 0.050, span + 4 * JACK_PERIOD, starts)

    def test_a_flood_of_control_changes_leaves_the_buttons_answering(self):
        # Eight controllers at about 2,300 messages a second each for 5 s,
        # wandering, then each set once to its end value (0 or 127); the
        # oscillator and reverb run, so every apply reaches the sound.
        app = self.app
        flood = ControlChangeFlood("floodkeys", SOUND_CONTROLLERS, per_cycle=400)
        self.addCleanup(flood.close)
        flood.wait_heard()
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        app.press(app.control("reverbToggle"))
        app.wait_name(app.control("reverbToggle"), "Disable Reverb", timeout=10)
        # (Found before the flood: each search walks the whole page.)
        sliders = [app.control(name) for name in SOUND_PARAMS]
        lfo = app.control("lfoToggle")

        flood.start()
        answers = []
        try:
            for label in ("Stop LFO", "Start LFO", "Stop LFO"):
                time.sleep(1)
                pressed = time.monotonic()
                app.press(lfo)
                app.wait_name(lfo, label, timeout=30)
                answers.append(time.monotonic() - pressed)
            time.sleep(max(0.0, FLOOD_SECONDS - 3 * 1.0 - sum(answers)))
        finally:
            flood.finish({cc: 127 if cc % 2 else 0 for cc in SOUND_CONTROLLERS})
        flood.wait_finished()
        rate = flood.rate()
        self.assertGreater(rate, 4000, "the flood was too thin to show anything")
        # Each press is answered as promptly as without the flood.
        self.assertLess(max(answers), 1.0, f"{answers} at {rate:.0f} messages/s")
        expected = [20, 2000, 60, 50, 0, 2, 0, 5]  # in SOUND_PARAMS order

        def settled():
            return [app.value(slider) for slider in sliders] == expected

        wait_until(settled, 10, 0.2, "the sliders to show the last values sent")


if __name__ == "__main__":
    unittest.main()
