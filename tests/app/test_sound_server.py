# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound server going away under the instrument, or not there when it
starts: the status line says so, the page keeps answering, and the sound
comes back by itself once a server answers."""

import time
import unittest

from harness import (SILENCE_DB, Recording, Vornix, downloads_dir, listen_until, read_take, record,
                     start_sound_server, stop_sound_server, wait_for_file, wait_until)

NO_OUTPUT = "No sound output (the sound server "
TOLERANCE_HZ = 5
# A server that starts is heard from within two seconds; recording it takes
# a moment more.
BACK_WITHIN = 5


class SoundServerTest(unittest.TestCase):
    def setUp(self):
        # Every test leaves a server running for the tests after it.
        self.addCleanup(lambda: start_sound_server() if not self.server_up else None)
        self.server_up = True

    def stop_server(self):
        stop_sound_server()
        self.server_up = False

    def start_server(self):
        start_sound_server()
        self.server_up = True

    def start_app(self):
        app = Vornix().start()
        self.addCleanup(app.stop)
        app.set_value(app.control("modDepth"), 0)  # a plain sine
        return app

    def assert_tone_comes_back(self, app, freq):
        listen_until(lambda rec: not rec.is_silent(), timeout=BACK_WITHIN, chunk=0.25)
        time.sleep(0.3)
        tone = record(1.0)
        self.assertGreater(tone.rms_db(), SILENCE_DB + 20, "no tone")
        self.assertAlmostEqual(tone.dominant_frequency(), freq, delta=TOLERANCE_HZ)
        self.assertEqual(app.name(app.control("oscToggle")), "Stop Osc")
        wait_until(lambda: NO_OUTPUT not in app.status_line(), 5, 0.1, "the status line to drop its notice")

    def test_a_server_that_goes_away_and_comes_back(self):
        for old in downloads_dir().glob("Quenmar_recording_*"):
            old.unlink()
        app = self.start_app()
        osc, freq = app.control("oscToggle"), app.control("freq")
        app.press(osc)
        app.wait_name(osc, "Stop Osc")
        listen_until(lambda rec: not rec.is_silent(), timeout=10)
        self.assertNotIn("No sound output", app.status_line())
        record_button = app.control("recordToggle")
        app.press(record_button)
        app.wait_name(record_button, "Stop Recording")
        time.sleep(1.5)

        self.stop_server()
        wait_until(lambda: "No sound output (the sound server went away)" in app.status_line(), 5, 0.1,
                   "the status line to say there is no sound output")
        # The page answers: a slider moves, and stopping and starting the
        # oscillator (which resumed the dead context and held the page for
        # good) goes through.
        app.set_value(freq, 330)
        self.assertEqual(app.value(freq), 330)
        app.press(osc)
        app.wait_name(osc, "Start Osc")
        app.press(osc)
        app.wait_name(osc, "Stop Osc")

        self.start_server()
        self.assert_tone_comes_back(app, 330)

        # The take went on through it all, in one file: the first tone, the
        # silence while there was no sound output, then the new tone.
        self.assertEqual(app.name(record_button), "Stop Recording")
        app.press(record_button)
        app.wait_name(record_button, "Start Recording")
        take = read_take(wait_for_file(downloads_dir(), "Quenmar_recording_*.wav", timeout=20))
        self.assertEqual(len(list(downloads_dir().glob("Quenmar_recording_*"))), 1)
        third = len(take.samples) // 3
        first, last = (Recording(part, take.rate) for part in (take.samples[:third // 2], take.samples[-third // 2:]))
        self.assertGreater(first.rms_db(), SILENCE_DB + 20, take)
        self.assertAlmostEqual(last.dominant_frequency(), 330, delta=TOLERANCE_HZ)
        window = take.rate // 10
        quiet = [Recording(take.samples[i:i + window], take.rate).is_silent()
                 for i in range(0, len(take.samples) - window, window)]
        self.assertTrue(any(quiet), "no silence where the sound output was gone")

    def test_no_server_at_start_then_one_starts(self):
        self.stop_server()
        app = self.start_app()
        wait_until(lambda: "No sound output (the sound server is not running)" in app.status_line(), 10, 0.1,
                   "the status line to say there is no sound output")
        osc = app.control("oscToggle")
        app.press(osc)
        app.wait_name(osc, "Stop Osc")
        app.set_value(app.control("freq"), 550)

        self.start_server()
        self.assert_tone_comes_back(app, 550)


if __name__ == "__main__":
    unittest.main()
