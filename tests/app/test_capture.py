# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes in the real window: a WAV file lands in the download directory."""

import os
import re
import struct
import subprocess
import time
import unittest

import gi
import numpy

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from harness import (Recorder, Vornix, bar_text, downloads_dir, kill_page, read_take,  # noqa: E402
                     silent_stretches, soxi, wait_for_file, wait_until)

NAME = re.compile(r"^Quenmar_recording_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$")
FREQ = 600
MESSAGE = "Start the oscillator first to record audio."
TAKE = "Quenmar_recording_*.wav"
UNFINISHED = "Quenmar_recording_*.wav.part"
HEADER = 58


def sizes(path):
    """(file size, RIFF size, fact frames, data size) of a float WAV file as
    this program writes it."""
    data = path.read_bytes()[:HEADER]
    riff, = struct.unpack_from("<I", data, 4)
    frames, = struct.unpack_from("<I", data, 46)
    size, = struct.unpack_from("<I", data, 54)
    return path.stat().st_size, riff, frames, size


def assert_whole(test, path):
    """The header of `path` describes exactly the samples it holds."""
    length, riff, frames, data = sizes(path)
    test.assertEqual((riff, data, frames), (length - 8, length - HEADER, (length - HEADER) // 8), path)


def start_take(app):
    app.press(app.control("oscToggle"))
    app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
    record = app.control("recordToggle")
    app.press(record)
    app.wait_name(record, "Stop Recording")
    return record


class CaptureTest(unittest.TestCase):
    def setUp(self):
        self.app = Vornix().start()
        self.addCleanup(self.app.stop)
        for old in downloads_dir().glob(TAKE):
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

        path = wait_for_file(downloads_dir(), TAKE, timeout=20)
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
        take = read_take(wait_for_file(downloads_dir(), TAKE, timeout=20))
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
        self.assertEqual(list(downloads_dir().glob(TAKE)), [])
        # The page goes on: the oscillator starts, and only then does a take.
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        app.press(record)
        app.wait_name(record, "Stop Recording")
        self.assertEqual(app.messages(), [])
        app.press(record)
        wait_for_file(downloads_dir(), TAKE, timeout=20)

    def test_a_take_in_progress_is_saved_when_the_window_goes(self):
        ways = (("Ctrl+Q", lambda app: app.key("ctrl+q")),
                ("the window's close request", lambda app: app.close_window()))
        for index, (way, leave) in enumerate(ways):
            with self.subTest(way):
                app = self.app if index == 0 else Vornix().start()
                self.addCleanup(app.stop)
                for old in downloads_dir().glob(TAKE):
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
                files = list(downloads_dir().glob(TAKE))
                self.assertEqual(len(files), 1, f"no take after {way}: {app.log()[-2000:]}")
                self.assertEqual(list(downloads_dir().glob(UNFINISHED)), [])
                self.assertEqual(soxi("-t", files[0]), "wav")
                self.assertGreater(read_take(files[0]).seconds, 1.0)


class StreamedTakeTest(unittest.TestCase):
    """A take goes to disk while it runs, so it outlives the page."""

    def setUp(self):
        for old in downloads_dir().glob("Quenmar_recording_*"):
            old.unlink()

    def test_a_take_is_on_disk_as_it_runs_and_a_crash_of_the_page_keeps_it(self):
        with Vornix() as app:
            start_take(app)
            part = wait_for_file(downloads_dir(), UNFINISHED, timeout=10)
            # Written as it is recorded, and a valid WAV file at every moment.
            wait_until(lambda: sizes(part)[3] > 384000, 20, 0.2, "a second of the take on disk")
            assert_whole(self, part)
            self.assertEqual(list(downloads_dir().glob(TAKE)), [])

            kill_page(app)
            take = wait_for_file(downloads_dir(), TAKE, timeout=10)
            self.assertRegex(take.name, NAME)
            self.assertEqual(list(downloads_dir().glob(UNFINISHED)), [])
            assert_whole(self, take)
            self.assertGreater(read_take(take).seconds, 1.0)
            # The player is told where it went, once the page is back too.
            kept = f"The recording in progress was kept as {take}."
            wait_until(lambda: kept in bar_text(app), 10, 0.2, "the bar to say where the take went")
            wait_until(lambda: bar_text(app).startswith("The instrument's page was started again"), 30, 0.2,
                       "the page to be back")
            self.assertIn(kept, bar_text(app))
            app.wait_document()
            self.assertEqual(app.name(app.control("recordToggle")).casefold(), "start recording")

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
    def test_a_full_disk_stops_the_take_and_says_so_keeping_what_was_written(self):
        folder = downloads_dir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "vornix-full", str(folder)], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)], check=False)
        with Vornix() as app:
            record = start_take(app)
            # 1 MiB holds under 3 s of two float channels at 48 kHz.
            wait_until(app.messages, 30, 0.3, "the message that the take stopped")
            labels = [app.name(node) for node in app.find_all("label", within=app.messages()[0])]
            told = next((text for text in labels if "No space left on device" in text), None)
            self.assertIsNotNone(told, labels)
            take = wait_for_file(folder, TAKE, timeout=5)
            self.assertEqual(told, "The recording stopped: No space left on device. "
                                   f"What was recorded until then is in {take}.")
            app.dismiss_message()
            app.wait_name(record, "Start Recording")
            self.assertEqual(list(folder.glob(UNFINISHED)), [])
            assert_whole(self, take)
            self.assertGreater(read_take(take).seconds, 1.5)


if __name__ == "__main__":
    unittest.main()
