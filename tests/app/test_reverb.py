# SPDX-License-Identifier: GPL-3.0-or-later
"""The reverb in the real window: its tail is heard, and new sizes come in while it plays."""

import time
import unittest

from harness import SILENCE_DB, Vornix, downloads_dir, listen_until, read_take, record, silent_stretches, wait_for_file

# After Stop Osc the reverb's tail (2 s, the default size) falls by 35 dB a
# second; the dry voice ends at once. The head of the impulse is 46 ms long:
# what still rings 0.3 s after the stop is the tail, which the reverb's audio
# worklet plays.
TAIL_FROM, TAIL_SECONDS = 0.3, 0.4


class ReverbTest(unittest.TestCase):
    def open(self):
        app = Vornix().start()
        self.addCleanup(app.stop)
        app.set_value(app.control("modDepth"), 0)  # a steady tone
        return app

    def start_tone(self, app, reverb):
        if reverb:
            app.press(app.control("reverbToggle"))
            app.wait_name(app.control("reverbToggle"), "Disable Reverb")
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc")
        listen_until(lambda rec: not rec.is_silent(), timeout=10)
        time.sleep(1.5)  # the reverb prepared and rung in

    def test_the_tail_rings_on_after_stop_osc_only_with_the_reverb_on(self):
        levels = {}
        for reverb in (False, True):
            app = self.open()
            self.start_tone(app, reverb)
            playing = record(0.5).rms_db()
            app.press(app.control("oscToggle"))
            time.sleep(TAIL_FROM)
            levels[reverb] = (playing, record(TAIL_SECONDS).rms_db())
            app.stop()
        self.assertLess(levels[False][1], SILENCE_DB, f"the dry voice rings on (dB playing, after): {levels}")
        self.assertGreater(levels[True][1], SILENCE_DB + 10, f"no reverb tail (dB playing, after): {levels}")
        self.assertLess(levels[True][1], levels[True][0] - 6, f"the tail as loud as the voice (dB): {levels}")

    def test_new_sizes_while_playing_keep_the_sound_going(self):
        app = self.open()
        for old in downloads_dir().glob("Quenmar_recording_*"):
            old.unlink()
        self.start_tone(app, reverb=True)
        size = app.control("reverbSize")
        # Judged on a take, which holds exactly what the page rendered: a
        # loaded machine may let the sound server run dry now and then (the
        # underrun bench counts that), but a new size must never silence the
        # voice itself.
        take_button = app.control("recordToggle")
        app.press(take_button)
        app.wait_name(take_button, "Stop Recording")
        for value in (0.5, 5, 1.3, 3.7, 2, 4.4, 0.8):
            app.set_value(size, value)
            time.sleep(0.4)
        app.press(take_button)
        take = read_take(wait_for_file(downloads_dir(), "Quenmar_recording_*.wav", timeout=20))
        self.assertGreater(take.seconds, 2.0)
        self.assertEqual(silent_stretches(take), [], "silent stretches (s) while the size moved")
        self.assertNotIn("crashed", app.log())


if __name__ == "__main__":
    unittest.main()
