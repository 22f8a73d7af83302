"""Takes in the real window: a WAV file lands in the download directory."""

import re
import time
import unittest

import gi
import numpy

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from harness import (Recorder, Vornix, downloads_dir, read_take, silent_stretches, soxi,  # noqa: E402
                     wait_for_file, wait_until)

NAME = re.compile(r"^Quenmar_recording_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$")
FREQ = 600
MESSAGE = "Start the oscillator first to record audio."


class CaptureTest(unittest.TestCase):
    def setUp(self):
        self.app = Vornix().start()
        self.addCleanup(self.app.stop)
        for old in downloads_dir().glob("Quenmar_recording_*"):
            old.unlink()

    def test_a_take_of_two_seconds_lands_as_a_wav_file_at_the_freq_value(self):
        app = self.app
        app.set_value(app.control("freq"), FREQ)
        app.set_value(app.control("modDepth"), 0)
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        record = app.control("recordToggle")
        # What the speakers play meanwhile: where a loaded machine let the
        # sound server run dry, the page rendered nothing for that long, and
        # the take is that much shorter.
        heard = Recorder(3.0).start()
        app.press(record)
        app.wait_name(record, "Stop Recording")
        time.sleep(2.0)
        app.press(record)
        app.wait_name(record, "Start Recording")
        dropouts = 0.01 * len(silent_stretches(heard.wait(), window=0.01))

        path = wait_for_file(downloads_dir(), "Quenmar_recording_*", timeout=20)
        time.sleep(0.5)  # one file per take: no second one follows
        files = sorted(p.name for p in downloads_dir().iterdir())
        self.assertEqual(files, [path.name])
        self.assertRegex(path.name, NAME)
        self.assertEqual(soxi("-t", path), "wav")
        self.assertEqual(soxi("-c", path), "2")
        self.assertEqual(soxi("-e", path), "Floating Point PCM")
        take = read_take(path)
        self.assertGreater(take.seconds, 1.7 - dropouts, f"{dropouts:.2f} s of dropouts at the speakers")
        self.assertLess(take.seconds, 3.5)
        self.assertGreater(take.rms_db(), -40)
        self.assertAlmostEqual(take.dominant_frequency(50, 5000), FREQ, delta=FREQ * 0.02)

    def test_a_take_while_frozen_holds_the_loop_of_a_tenth_of_a_second(self):
        app = self.app
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        freeze = app.control("freezeToggle")
        app.press(freeze)
        app.wait_name(freeze, "Unfreeze", timeout=10)
        time.sleep(0.3)
        record = app.control("recordToggle")
        app.press(record)
        app.wait_name(record, "Stop Recording")
        time.sleep(1.0)
        app.press(record)
        take = read_take(wait_for_file(downloads_dir(), "Quenmar_recording_*", timeout=20))
        period = take.rate // 10
        samples = take.samples
        self.assertGreater(len(samples), 3 * period)
        self.assertGreater(take.peak(), 0.1)
        drift = numpy.abs(samples[period:] - samples[:-period])
        # A live voice leaking into the take would break the period almost
        # everywhere; a loaded machine may drop an odd render quantum, which
        # breaks it only around that spot.
        periodic = numpy.mean(drift < 1e-4)
        self.assertGreater(periodic, 0.9,
                           f"the take differs from itself one loop later (max drift {drift.max()})")
        app.press(freeze)
        app.wait_name(freeze, "Freeze Effect")

    def test_start_recording_before_start_osc_shows_the_message_and_starts_no_take(self):
        app = self.app
        record = app.control("recordToggle")
        # A key press on the focused button: a press through AT-SPI would wait
        # for a reply that the modal message holds back.
        self.assertTrue(Atspi.Component.grab_focus(record))
        app.key("Return")
        wait_until(app.messages, 10, 0.3, "the modal message")
        # A screen reader reads the message and presses the dialog's button.
        app.find(role="label", name=MESSAGE, within=app.messages()[0])
        app.dismiss_message()
        wait_until(lambda: not app.messages(), 10, 0.3, "the modal message to close")
        time.sleep(1.0)
        self.assertEqual(app.name(record).casefold(), "start recording")
        self.assertEqual(list(downloads_dir().glob("Quenmar_recording_*")), [])
        # The page goes on: the oscillator starts, and only then does a take.
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        app.press(record)
        app.wait_name(record, "Stop Recording")
        self.assertEqual(app.messages(), [])
        app.press(record)
        wait_for_file(downloads_dir(), "Quenmar_recording_*", timeout=20)

    def test_a_take_in_progress_is_saved_when_the_window_goes(self):
        ways = (("Ctrl+Q", lambda app: app.key("ctrl+q")),
                ("the window's close request", lambda app: app.close_window()))
        for index, (way, leave) in enumerate(ways):
            with self.subTest(way):
                app = self.app if index == 0 else Vornix().start()
                self.addCleanup(app.stop)
                for old in downloads_dir().glob("Quenmar_recording_*"):
                    old.unlink()
                app.press(app.control("oscToggle"))
                app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
                record = app.control("recordToggle")
                app.press(record)
                app.wait_name(record, "Stop Recording")
                time.sleep(2.0)
                leave(app)
                self.assertEqual(app.wait_exit(30), 0, app.log()[-2000:])
                # The program waited for the file: it is whole once it is gone.
                files = list(downloads_dir().glob("Quenmar_recording_*"))
                self.assertEqual(len(files), 1, f"no take after {way}: {app.log()[-2000:]}")
                self.assertEqual(soxi("-t", files[0]), "wav")
                self.assertGreater(read_take(files[0]).seconds, 1.0)


if __name__ == "__main__":
    unittest.main()
