# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound of the real window, recorded from the PulseAudio null sink."""

import time
import unittest

from harness import SILENCE_DB, Vornix, listen_until, record

TOLERANCE_HZ = 5


class OscillatorSoundTest(unittest.TestCase):
    def setUp(self):
        self.app = Vornix().start()
        self.addCleanup(self.app.stop)
        self.osc = self.app.control("oscToggle")
        self.freq = self.app.control("freq")
        # A plain sine: no frequency modulation.
        self.app.set_value(self.app.control("modDepth"), 0)

    def start_tone(self):
        self.app.press(self.osc)
        self.app.wait_name(self.osc, "Stop Osc")
        return listen_until(lambda rec: not rec.is_silent(), timeout=10)

    def assert_tone_at(self, expected):
        # Half a second for the change to reach the sink, then one clean second.
        time.sleep(0.5)
        tone = record(1.0)
        self.assertGreater(tone.rms_db(), SILENCE_DB + 20, "no tone")
        self.assertAlmostEqual(tone.dominant_frequency(), expected, delta=TOLERANCE_HZ)

    def test_start_osc_is_heard_at_the_frequency_slider_value(self):
        self.assertTrue(record(0.5).is_silent(), "sound before the oscillator was started")
        self.start_tone()
        self.assert_tone_at(self.app.value(self.freq))

    def test_moving_the_frequency_slider_moves_the_tone(self):
        self.start_tone()
        for freq in (220, 660, 1500):
            with self.subTest(freq=freq):
                self.app.set_value(self.freq, freq)
                self.assertEqual(self.app.value(self.freq), freq)
                self.assert_tone_at(freq)

    def test_stop_osc_brings_silence_after_the_tail(self):
        self.start_tone()
        self.app.press(self.osc)
        self.app.wait_name(self.osc, "Start Osc")
        # The tail is at most the reverb's length; a little more for the sink.
        tail = self.app.value(self.app.control("reverbSize")) + 2
        listen_until(lambda rec: rec.is_silent(), timeout=tail, chunk=0.25)
        later = record(1.0)
        self.assertTrue(later.is_silent(), f"sound came back after the tail: {later!r}")


if __name__ == "__main__":
    unittest.main()
