# SPDX-License-Identifier: GPL-3.0-or-later
"""The instrument's keys in the real window, and the keyboard-shortcuts window."""

import re
import unittest

import gi

from harness import REPO, Vornix, wait_until
from harness.processes import run

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WINDOW_ROLES = ("frame", "dialog", "window")
# What each instrument key does, as the page's key table words it.
KEY_ACTIONS = re.findall(r"action: '([^']+)'", (REPO / "document/ui/key_table.js").read_text())


class KeysTest(unittest.TestCase):
    def open(self):
        app = Vornix().start()
        self.addCleanup(app.stop)
        return app

    def test_a_key_clicks_its_button_while_a_slider_keeps_the_focus_and_its_arrows(self):
        app = self.open()
        freq, osc, lfo = app.control("freq"), app.control("oscToggle"), app.control("lfoToggle")
        self.assertTrue(Atspi.Component.grab_focus(freq))
        wait_until(lambda: "focused" in app.states(freq), 5, 0.1, "the slider to take the focus")
        app.key("Right")
        wait_until(lambda: app.value(freq) == 441, 5, 0.1, "the arrow to move the slider")
        for key, button, name in (("o", osc, "Stop Osc"), ("l", lfo, "Stop LFO"), ("o", osc, "Start Osc")):
            app.key(key)
            app.wait_name(button, name)
            self.assertEqual(app.value(freq), 441, f"{key} moved the slider")
        # The window's shortcuts stay the window's: Ctrl+L is no LFO key.
        app.key("ctrl+l")
        self.assertEqual(app.name(lfo).lower(), "stop lfo")
        self.assertIn("focused", app.states(freq))

    def shortcuts_windows(self, app):
        return [w for w in app.find_all(name="Keyboard Shortcuts") if app.role(w) in WINDOW_ROLES]

    def test_ctrl_question_and_the_help_menu_open_the_shortcuts_window(self):
        app = self.open()
        for open_it in (lambda: app.key("ctrl+question"), lambda: app.menu("Help", "Keyboard Shortcuts")):
            open_it()
            window = wait_until(lambda: next(iter(self.shortcuts_windows(app)), None), 10, 0.2,
                                "the shortcuts window")
            # It lists every key of the page's table and the window's own shortcuts.
            self.assertGreaterEqual(len(KEY_ACTIONS), 10)
            for title in (*KEY_ACTIONS, "Quit", "Full screen", "Paste", "Keyboard shortcuts"):
                app.find(name=title, within=window, timeout=5)
            # Escape closes it, as any shortcuts window.
            found = run(["xdotool", "search", "--onlyvisible", "--name", "^Keyboard Shortcuts$"]).stdout.split()
            self.assertEqual(len(found), 1, "one shortcuts window on the screen")
            run(["xdotool", "windowfocus", "--sync", found[0]])
            run(["xdotool", "key", "Escape"])
            wait_until(lambda: not self.shortcuts_windows(app), 10, 0.2, "the shortcuts window to close")


if __name__ == "__main__":
    unittest.main()
