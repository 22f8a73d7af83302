# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound server going away under the instrument, or not there when it
starts: the status line says so, the page keeps answering, and the sound
comes back by itself once a server answers. The program runs without JACK
here, so the sound server is its output."""

import time
import unittest

from harness import (SILENCE_DB, Recorder, Recording, Vornix, downloads_dir, listen_until, read_take, record,
                     start_sound_server, stop_sound_server, wait_for_file, wait_until)

NO_OUTPUT = "No sound output"
TOLERANCE_HZ = 5
# A server that starts is heard from within two seconds; recording it takes
# a moment more.
BACK_WITHIN = 5
OUTAGE = 3.0  # seconds without a sound server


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
        app = Vornix(jack=False).start()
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

        # The take went on through it all, in one file: it records the
        # instrument's own sound, which played on while nothing was heard
        # (the engine paced by the clock): the first tone, then the new one.
        self.assertEqual(app.name(record_button), "Stop Recording")
        app.press(record_button)
        app.wait_name(record_button, "Start Recording")
        take = read_take(wait_for_file(downloads_dir(), "Quenmar_recording_*.wav", timeout=20))
        self.assertEqual(len(list(downloads_dir().glob("Quenmar_recording_*"))), 1)
        third = len(take.samples) // 3
        first, last = (Recording(part, take.rate) for part in (take.samples[:third // 2], take.samples[-third // 2:]))
        self.assertGreater(first.rms_db(), SILENCE_DB + 20, take)
        self.assertAlmostEqual(last.dominant_frequency(), 330, delta=TOLERANCE_HZ)

    def test_a_take_keeps_its_timeline_across_an_outage_of_known_length(self):
        for old in downloads_dir().glob("Quenmar_recording_*"):
            old.unlink()
        app = self.start_app()
        osc = app.control("oscToggle")
        app.press(osc)
        app.wait_name(osc, "Stop Osc")
        listen_until(lambda rec: not rec.is_silent(), timeout=10)
        record_button = app.control("recordToggle")
        app.press(record_button)
        app.wait_name(record_button, "Stop Recording")
        began = time.monotonic()
        time.sleep(2.0)
        lost = time.monotonic()  # the server is killed at once; stop_server waits for it to go
        self.stop_server()
        time.sleep(OUTAGE - (time.monotonic() - lost))
        self.start_server()
        # Heard again within two seconds of the server answering.
        after = Recorder(2.0).start().wait()
        heard = Recording(after.samples[-after.rate // 2:], after.rate)
        self.assertGreater(heard.rms_db(), SILENCE_DB + 20, f"no tone 1.5 to 2 s after the server: {after!r}")
        time.sleep(0.5)
        app.press(record_button)
        app.wait_name(record_button, "Start Recording")
        ended = time.monotonic()
        take = read_take(wait_for_file(downloads_dir(), "Quenmar_recording_*.wav", timeout=20))

        # The take is the instrument's own sound, which the outage did not
        # stop: tone all through, in 10 ms windows, and as long as the take
        # ran by the clock.
        window = take.rate // 100
        quiet = [i / 100 for i in range(0, len(take.samples) - window + 1, window)
                 if Recording(take.samples[i:i + window], take.rate).is_silent()]
        seen = (f"{take.seconds:.2f} s in all, silent at {quiet[:10]}; played {lost - began:.2f} s before the "
                f"loss, the take ran {ended - began:.2f} s")
        self.assertEqual(quiet, [], seen)
        self.assertGreater(take.seconds, ended - began - 0.4, seen)
        self.assertLess(take.seconds, ended - began + 0.4, seen)

    def test_no_server_at_start_then_one_starts(self):
        self.stop_server()
        app = self.start_app()
        # No device at all (no JACK here, no ALSA device on these machines).
        wait_until(lambda: app.status_line().endswith("| No sound output"), 10, 0.1,
                   "the status line to say there is no sound output")
        osc = app.control("oscToggle")
        app.press(osc)
        app.wait_name(osc, "Stop Osc")
        app.set_value(app.control("freq"), 550)

        self.start_server()
        self.assert_tone_comes_back(app, 550)


if __name__ == "__main__":
    unittest.main()
