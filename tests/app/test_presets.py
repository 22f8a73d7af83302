# SPDX-License-Identifier: GPL-3.0-or-later
"""Settings that come back after a restart, presets saved and opened from the
File menu with the desktop's file dialog, and bad files told and refused."""

import json
import os
import time
import unittest
from pathlib import Path

import gi

from harness import Vornix, bar_text, record, wait_until
from harness.processes import run

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATE = Path(os.environ["XDG_STATE_HOME"]) / "vornix" / "state.json"
PRESETS = Path(os.environ["XDG_DATA_HOME"]) / "vornix" / "presets"
KEEP_SECONDS = 1.5  # the page keeps its settings twice a second


def tone(app):
    """The steady tone the voice plays now: (dominant frequency, level in dB)."""
    app.press(app.control("oscToggle"))
    app.wait_name(app.control("oscToggle"), "Stop Osc")
    time.sleep(0.8)
    heard = record(0.6)
    app.press(app.control("oscToggle"))
    app.wait_name(app.control("oscToggle"), "Start Osc")
    return heard.dominant_frequency(), heard.rms_db()


def dialog(title, timeout=15):
    """The X window of the dialog titled `title`, focused for typing."""
    def search():
        found = run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], check=False).stdout.split()
        return found[0] if found else None
    window = wait_until(search, timeout, 0.2, f"the dialog {title!r}")
    run(["xdotool", "windowfocus", "--sync", window])
    return window


def type_into_dialog(title, *keys):
    dialog(title)
    time.sleep(0.5)  # the dialog's entry takes the focus
    for key in keys:
        if key.startswith("key:"):
            run(["xdotool", "key", "--clearmodifiers", key[4:]])
        else:
            run(["xdotool", "type", "--delay", "20", key])
        time.sleep(0.2)


class PresetsTest(unittest.TestCase):
    def setUp(self):
        for path in [STATE, *STATE.parent.glob("state.json.bad-*"), *PRESETS.glob("*")]:
            path.unlink(missing_ok=True)

    def start(self, document=True, remembered=False):
        app = Vornix(remembered=remembered).start(document=document)
        self.addCleanup(app.stop)
        return app

    def test_settings_come_back_after_a_restart_with_the_same_sound(self):
        app = self.start()
        for slider, value in (("freq", 660), ("modDepth", 0), ("filterCutoff", 3000), ("reverbSize", 3.5)):
            app.set_value(app.control(slider), value)
        app.press(app.control("modeToggle"))
        app.press(app.control("freqRandom"), wait=True)
        app.choose(app.control("attractorSelect"), "Chua Attractor")
        app.press(app.control("midiToggle"))
        before = tone(app)
        time.sleep(KEEP_SECONDS)
        app.stop()
        kept = json.loads(STATE.read_text())
        self.assertEqual((kept["version"], kept["sliders"]["freq"], kept["mode"]), (1, 660, "gradual"))

        app = self.start(remembered=True)
        self.assertEqual([app.value(app.control(s)) for s in ("freq", "modDepth", "filterCutoff", "reverbSize")],
                         [660, 0, 3000, 3.5])
        wait_until(lambda: app.name(app.control("modeToggle")).casefold() == "switch to random mode", 5, 0.1,
                   "the mode to come back")
        self.assertFalse(app.is_checked(app.control("freqRandom")))
        self.assertTrue(app.is_checked(app.control("modDepthRandom")))
        self.assertEqual(app.selected_option(app.control("attractorSelect")).casefold(), "chua attractor")
        self.assertEqual(app.name(app.control("midiToggle")).casefold(), "enable midi")
        # Running things start stopped.
        self.assertEqual(app.name(app.control("oscToggle")).casefold(), "start osc")
        after = tone(app)
        self.assertAlmostEqual(after[0], 660, delta=5)
        self.assertAlmostEqual(after[0], before[0], delta=2)
        self.assertAlmostEqual(after[1], before[1], delta=2, msg=f"levels before and after: {before}, {after}")

    def test_a_move_made_just_before_quitting_is_kept(self):
        def kept_freq():
            return STATE.exists() and json.loads(STATE.read_text())["sliders"]["freq"]

        for way, keys, leave in (("Ctrl+Q", ["ctrl+q"], lambda app: None),
                                 ("the window's close request", [], lambda app: app.close_window())):
            with self.subTest(way):
                STATE.unlink(missing_ok=True)
                app = self.start()
                freq = app.control("freq")
                self.assertTrue(Atspi.Component.grab_focus(freq))
                run(["xdotool", "windowfocus", "--sync", str(app.window_id())])
                app.set_value(freq, 600)
                # Right after a keep the next one is half a second away: the
                # last move (an arrow key) and the quit both come before it.
                wait_until(lambda: kept_freq() == 600, 5, 0.02, "the first keep")
                run(["xdotool", "key", "--clearmodifiers", "Right", *keys])
                leave(app)
                self.assertEqual(app.wait_exit(15), 0, app.log())
                self.assertEqual(kept_freq(), 601, f"the last move before {way} was lost")

        app = self.start(remembered=True)
        self.assertEqual(app.value(app.control("freq")), 601)

    def test_a_preset_saved_from_the_menu_opens_again_with_the_same_sound(self):
        app = self.start()
        app.set_value(app.control("freq"), 523)
        app.set_value(app.control("modDepth"), 0)
        saved = tone(app)
        app.menu("File", "Save Preset…", wait=False)
        type_into_dialog("Save Preset", "key:ctrl+a", "Night", "key:Return")
        wait_until(lambda: (PRESETS / "Night.vornix").exists(), 10, 0.2, "the preset file")
        preset = json.loads((PRESETS / "Night.vornix").read_text())
        self.assertEqual(preset["sliders"]["freq"], 523)
        wait_until(lambda: app.name(app.frame) == "Night — Vornix", 5, 0.1, "the title to name the preset")

        app.set_value(app.control("freq"), 300)
        wait_until(lambda: app.name(app.frame) == "*Night — Vornix", 5, 0.1, "the title to mark the change")
        app.menu("File", "New")
        wait_until(lambda: app.value(app.control("freq")) == 440, 5, 0.1, "New to return to the start")
        self.assertEqual(app.value(app.control("modDepth")), 500)
        wait_until(lambda: app.name(app.frame) == "Vornix", 5, 0.1, "the title without a preset")

        app.menu("File", "Open Preset…", wait=False)
        type_into_dialog("Open Preset", "key:ctrl+l", str(PRESETS / "Night.vornix"), "key:Return")
        wait_until(lambda: app.value(app.control("freq")) == 523, 10, 0.1, "the preset to open")
        self.assertEqual(app.value(app.control("modDepth")), 0)
        wait_until(lambda: app.name(app.frame) == "Night — Vornix", 5, 0.1, "the title to name the preset")
        opened = tone(app)
        self.assertAlmostEqual(opened[0], saved[0], delta=2)
        self.assertAlmostEqual(opened[1], saved[1], delta=2, msg=f"levels saved and opened: {saved}, {opened}")

    def test_saving_under_the_name_of_a_preset_asks_before_replacing_it(self):
        PRESETS.mkdir(parents=True, exist_ok=True)
        (PRESETS / "Night.vornix").write_text("kept")
        app = self.start()
        app.set_value(app.control("freq"), 523)
        for answer in ("Cancel", "Replace"):
            with self.subTest(answer):
                app.menu("File", "Save Preset…", wait=False)
                type_into_dialog("Save Preset", "key:ctrl+a", "Night", "key:Return")
                question = wait_until(lambda: [w for w in app.messages() if "already exists" in self.texts(app, w)],
                                      10, 0.2, "the question whether to replace")[0]
                self.assertIn("Night", self.texts(app, question))
                self.assertEqual((PRESETS / "Night.vornix").read_text(), "kept", "replaced before the answer")
                app.press(app.find(role="push button", name=answer, within=question))
                if answer == "Cancel":
                    time.sleep(1)  # a save would have landed by now
                    self.assertEqual((PRESETS / "Night.vornix").read_text(), "kept")
                else:
                    wait_until(lambda: (PRESETS / "Night.vornix").read_text() != "kept", 10, 0.2, "the save")
                    self.assertEqual(json.loads((PRESETS / "Night.vornix").read_text())["sliders"]["freq"], 523)

    def test_a_bad_preset_is_told_by_name_and_changes_nothing(self):
        PRESETS.mkdir(parents=True, exist_ok=True)
        (PRESETS / "Broken.vornix").write_text(json.dumps({"version": 1, "sliders": {"freq": 880, "lfoAmp": 7}}))
        app = self.start()
        app.set_value(app.control("freq"), 300)
        app.menu("File", "Open Preset…", wait=False)
        type_into_dialog("Open Preset", "key:ctrl+l", str(PRESETS / "Broken.vornix"), "key:Return")
        told = wait_until(lambda: [w for w in app.messages() if "Broken.vornix" in self.texts(app, w)], 10, 0.2,
                          "the dialog naming the file")
        self.assertIn("sliders.lfoAmp", self.texts(app, told[0]))
        self.assertEqual(app.value(app.control("freq")), 300)
        self.assertEqual(app.name(app.frame), "Vornix")

    def test_a_bad_state_file_is_told_once_set_aside_and_the_start_is_clean(self):
        STATE.parent.mkdir(parents=True, exist_ok=True)
        STATE.write_text('{"version": 1, "sliders": {"freq": ')
        app = self.start(document=False, remembered=True)
        message = wait_until(lambda: app.messages(), 30, 0.2, "the message at start")
        self.assertIn("could not be restored", self.texts(app, message[0]))
        aside = list(STATE.parent.glob("state.json.bad-*"))
        self.assertEqual(len(aside), 1)
        self.assertEqual(aside[0].read_text(), '{"version": 1, "sliders": {"freq": ')
        app.dismiss_message()
        app.wait_document()
        self.assertEqual(app.messages(), [], "told more than once")
        self.assertEqual(app.value(app.control("freq")), 440)
        app.set_value(app.control("freq"), 700)
        wait_until(lambda: STATE.exists() and json.loads(STATE.read_text())["sliders"]["freq"] == 700, 5, 0.2,
                   "the settings to be kept afresh")

    def test_special_files_are_refused_at_once_and_the_window_goes_on(self):
        # Nobody ever writes into these FIFOs: a read that waited for a writer
        # would leave the window blank (at start) or frozen (opening a preset).
        STATE.parent.mkdir(parents=True, exist_ok=True)
        os.mkfifo(STATE)
        app = self.start(document=False, remembered=True)
        message = wait_until(lambda: app.messages(), 30, 0.2, "the message at start")
        self.assertIn("could not be restored", self.texts(app, message[0]))
        self.assertIn("it is not a regular file", self.texts(app, message[0]))
        app.dismiss_message()
        app.wait_document()
        self.assertEqual(app.value(app.control("freq")), 440)

        PRESETS.mkdir(parents=True, exist_ok=True)
        os.mkfifo(PRESETS / "Pipe.vornix")
        app.set_value(app.control("freq"), 300)
        app.menu("File", "Open Preset…", wait=False)
        type_into_dialog("Open Preset", "key:ctrl+l", str(PRESETS / "Pipe.vornix"), "key:Return")
        told = wait_until(lambda: [w for w in app.messages() if "Pipe.vornix" in self.texts(app, w)], 10, 0.2,
                          "the dialog naming the file")
        self.assertIn("it is not a regular file", self.texts(app, told[0]))
        app.press(app.find(role="push button", name="Close", within=told[0]))
        # The window still answers: a slider moves, the title is unchanged.
        app.set_value(app.control("freq"), 310)
        self.assertEqual(app.value(app.control("freq")), 310)
        self.assertEqual(app.name(app.frame), "Vornix")

    def test_settings_that_cannot_be_kept_are_told_with_the_reason_and_again_when_they_can(self):
        folder = STATE.parent
        folder.mkdir(parents=True, exist_ok=True)
        STATE.write_text(json.dumps({"version": 1, "sliders": {"freq": 500}}))
        if os.geteuid() == 0:  # root writes through permissions: a read-only file system
            run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "vornix-ro", str(folder)])
            unmount = ["umount", "-l", str(folder)]
            self.addCleanup(run, unmount, check=False)
            reason = "Read-only file system"
        else:
            folder.chmod(0o500)
            self.addCleanup(folder.chmod, 0o700)
            reason = "Permission denied"
        app = self.start(remembered=True)
        app.set_value(app.control("freq"), 700)
        told = f"The settings cannot be kept: cannot write in {folder}: {reason}."
        wait_until(lambda: bar_text(app) == told, 10, 0.2, "the bar to say the settings cannot be kept")
        app.set_value(app.control("freq"), 710)
        time.sleep(KEEP_SECONDS)
        self.assertEqual(bar_text(app), told, "told once, and it stays")
        # Writable again: the next keep says so.
        if os.geteuid() == 0:
            run(unmount)
        else:
            folder.chmod(0o700)
        app.set_value(app.control("freq"), 720)
        wait_until(lambda: bar_text(app) == f"The settings are kept again, in {STATE}.", 10, 0.2,
                   "the bar to say the settings are kept again")
        # The first write that works may be an earlier move's; the last one follows it.
        wait_until(lambda: json.loads(STATE.read_text())["sliders"]["freq"] == 720, 5, 0.2,
                   "the last move to be kept")

    def test_a_file_where_the_state_folder_should_be_is_told_and_never_replaced(self):
        blocker = Path(os.environ["XDG_STATE_HOME"]).parent / "state-file"
        blocker.write_text("mine")
        self.addCleanup(blocker.unlink, missing_ok=True)
        os.environ["XDG_STATE_HOME"], kept = str(blocker), os.environ["XDG_STATE_HOME"]
        try:
            app = self.start(remembered=True)
        finally:
            os.environ["XDG_STATE_HOME"] = kept
        app.set_value(app.control("freq"), 700)
        told = f"The settings cannot be kept: cannot make the folder {blocker}/vornix: Not a directory."
        wait_until(lambda: bar_text(app) == told, 10, 0.2, "the bar to say the settings cannot be kept")
        self.assertEqual(app.messages(), [], "a file in the way of the folder is no bad settings file")
        app.stop()
        self.assertEqual(blocker.read_text(), "mine")

    @staticmethod
    def texts(app, window):
        found = []
        stack = [window]
        while stack:
            node = stack.pop()
            found.append(app.text(node))
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        return "\n".join(t for t in found if t)


if __name__ == "__main__":
    unittest.main()
