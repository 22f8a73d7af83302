# SPDX-License-Identifier: GPL-3.0-or-later
"""The program ended from outside (a logout's SIGTERM, Ctrl+C, a closed
terminal) keeps what the player made, as closing the window does; a take a
killed run left unfinished is finished at the next start; a take whose folder
went is kept, and the player told where."""

import json
import os
import shutil
import signal
import struct
import time
import unittest
from pathlib import Path

import gi

from harness import Vornix, bar_text, downloads_dir, read_take, wait_for_file, wait_until
from harness.processes import run

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATE = Path(os.environ["XDG_STATE_HOME"]) / "vornix" / "state.json"
TAKE = "Quenmar_recording_*.wav"
UNFINISHED = "Quenmar_recording_*.wav.part"
HEADER = 58


def kept_freq():
    return STATE.exists() and json.loads(STATE.read_text())["sliders"]["freq"]


def assert_whole(test, path):
    """The header of `path` describes exactly the samples it holds."""
    data = path.read_bytes()[:HEADER]
    riff, = struct.unpack_from("<I", data, 4)
    frames, = struct.unpack_from("<I", data, 46)
    size, = struct.unpack_from("<I", data, 54)
    length = path.stat().st_size
    test.assertEqual((riff, size, frames), (length - 8, length - HEADER, (length - HEADER) // 8), path)


def start_take(app):
    app.press(app.control("oscToggle"))
    app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
    record = app.control("recordToggle")
    app.press(record)
    app.wait_name(record, "Stop Recording")
    return record


class LeavingTest(unittest.TestCase):
    def setUp(self):
        for old in downloads_dir().glob("Quenmar_recording_*"):
            old.unlink()

    def test_a_signal_ends_the_program_as_closing_the_window_does(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                for old in downloads_dir().glob("Quenmar_recording_*"):
                    old.unlink()
                STATE.unlink(missing_ok=True)
                app = Vornix().start()
                self.addCleanup(app.stop)
                freq = app.control("freq")
                app.set_value(freq, 600)
                wait_until(lambda: kept_freq() == 600, 5, 0.02, "the first keep")
                start_take(app)
                time.sleep(1.5)
                # The last move right before the signal, a keep of its own
                # half a second away at most.
                self.assertTrue(Atspi.Component.grab_focus(freq))
                run(["xdotool", "windowfocus", "--sync", str(app.window_id())])
                run(["xdotool", "key", "--clearmodifiers", "Right"])
                time.sleep(0.2)
                os.kill(app.pid, sig)
                status = app.wait_exit(40)
                self.assertIn(status, (-sig, 128 + sig), app.log()[-2000:])
                self.assertEqual(kept_freq(), 601, f"the last move before {sig.name} was lost")
                self.assertEqual(list(downloads_dir().glob(UNFINISHED)), [])
                takes = list(downloads_dir().glob(TAKE))
                self.assertEqual(len(takes), 1, app.log()[-2000:])
                assert_whole(self, takes[0])
                self.assertGreater(read_take(takes[0]).seconds, 1.2)

    def stopped_page(self):
        """A started program whose page cannot answer (its web processes
        stopped), which holds the closing sequence up for seconds."""
        app = Vornix().start()
        self.addCleanup(app.stop)
        for pid in app.web_processes():
            os.kill(pid, signal.SIGSTOP)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGCONT) for pid in app.web_processes()])
        return app

    def test_a_second_signal_during_the_closing_ends_at_once(self):
        app = self.stopped_page()
        os.kill(app.pid, signal.SIGTERM)
        time.sleep(1.0)
        self.assertIsNone(app.process.poll(), "the closing sequence did not wait for the page")
        os.kill(app.pid, signal.SIGINT)
        self.assertEqual(app.wait_exit(2), -signal.SIGINT, app.log()[-2000:])

    def test_a_page_that_never_answers_holds_the_closing_for_a_bounded_time(self):
        app = self.stopped_page()
        os.kill(app.pid, signal.SIGTERM)
        # The host waits for the page's keep a few seconds and the whole
        # sequence 30 s at most; then it ends with the signal's status.
        self.assertEqual(app.wait_exit(40), -signal.SIGTERM, app.log()[-2000:])

    def test_a_take_a_killed_run_left_unfinished_is_finished_at_the_next_start(self):
        app = Vornix().start()
        self.addCleanup(app.stop)
        start_take(app)
        part = wait_for_file(downloads_dir(), UNFINISHED, timeout=10)
        wait_until(lambda: part.stat().st_size > 400000, 20, 0.2, "a second of the take on disk")
        app.stop()  # SIGTERM to the group: the page goes with the host...
        # ...but a power cut leaves a block half written and the header behind.
        for old in downloads_dir().glob(TAKE):
            old.rename(old.with_name(old.name + ".part"))
        part = wait_for_file(downloads_dir(), UNFINISHED, timeout=1)
        with open(part, "ab") as file:
            file.write(b"\0" * 13)
        taken = part.with_name(part.name[:-len(".part")])
        taken.write_bytes(b"someone else's")  # the final name is taken

        app = Vornix().start()
        self.addCleanup(app.stop)
        self.assertEqual(list(downloads_dir().glob(UNFINISHED)), [])
        self.assertEqual(taken.read_bytes(), b"someone else's")
        finished = taken.with_name(taken.name[:-len(".wav")] + " (1).wav")
        self.assertTrue(finished.exists(), sorted(p.name for p in downloads_dir().iterdir()))
        assert_whole(self, finished)
        self.assertGreater(read_take(finished).seconds, 1.0)
        told = f"A recording an earlier run could not finish was kept as {finished}."
        wait_until(lambda: told in bar_text(app), 10, 0.2, "the bar to say where the take went")

    def test_a_fifo_as_the_desktops_list_of_folders_holds_neither_the_start_nor_a_take(self):
        # GLib reads user-dirs.dirs with a blocking read; nobody ever writes
        # into this FIFO. The start finishes leftover takes, which asks where
        # takes go.
        listing = Path(os.environ.get("XDG_CONFIG_HOME", Path.home() / ".config")) / "user-dirs.dirs"
        kept = listing.read_bytes() if listing.exists() else None
        listing.unlink(missing_ok=True)
        os.mkfifo(listing)

        def put_back():
            listing.unlink()
            if kept is not None:
                listing.write_bytes(kept)
        self.addCleanup(put_back)
        app = Vornix().start()
        self.addCleanup(app.stop)
        record = start_take(app)
        time.sleep(1.0)
        app.press(record)
        app.wait_name(record, "Start Recording")
        take = wait_for_file(Path.home() / "Downloads", TAKE, timeout=10)
        assert_whole(self, take)
        self.assertIn(f"{listing} is not a regular file", app.log())

    def test_a_take_whose_folder_went_is_kept_and_told(self):
        folder = downloads_dir()
        app = Vornix().start()
        self.addCleanup(app.stop)
        record = start_take(app)
        wait_for_file(folder, UNFINISHED, timeout=10)
        time.sleep(1.5)
        shutil.rmtree(folder)
        self.addCleanup(folder.mkdir, exist_ok=True)
        time.sleep(0.5)
        app.press(record)
        app.wait_name(record, "Start Recording")
        take = wait_for_file(folder, TAKE, timeout=10)
        assert_whole(self, take)
        self.assertGreater(read_take(take).seconds, 1.5)
        told = f"The recording was kept as {take} (its folder {folder} was gone; it was made again)."
        wait_until(lambda: told in bar_text(app), 10, 0.2, "the bar to say where the take went")

        # A folder that cannot take the take: the next place that does, told.
        for old in folder.glob("*"):
            old.unlink()
        start = record
        app.press(start)
        app.wait_name(start, "Stop Recording")
        wait_for_file(folder, UNFINISHED, timeout=10)
        time.sleep(1.0)
        shutil.rmtree(folder)
        folder.write_bytes(b"")  # a file where the folder was: it cannot be made again
        self.addCleanup(folder.unlink, missing_ok=True)
        app.press(start)
        app.wait_name(start, "Start Recording")
        take = wait_for_file(Path.home(), TAKE, timeout=10)
        self.addCleanup(take.unlink, missing_ok=True)
        assert_whole(self, take)
        self.assertGreater(read_take(take).seconds, 0.7)
        wait_until(lambda: f"The recording was kept as {take} (its folder {folder} was gone)." in bar_text(app),
                   10, 0.2, "the bar to say where the take went")


if __name__ == "__main__":
    unittest.main()
