# SPDX-License-Identifier: GPL-3.0-or-later
"""The buttons' accessible names in the real window are their own words, in
their own letter case, although the look draws them in capitals: a screen
reader must not get "START OSC" (many read a word in capitals letter by
letter). Names are compared exactly here, unlike the harness's finders."""

import unittest

from harness import Vornix, wait_until

# Every button of the panel and its name at start, as written.
NAMES_AT_START = [
    ("oscToggle", "Start Osc"),
    ("lfoToggle", "Start LFO"),
    ("randomizeToggle", "Randomize Every 50ms"),
    ("freezeToggle", "Freeze Effect"),
    ("reverbToggle", "Enable Reverb"),
    ("reverbRandomToggle", "Exclude Reverb from Random"),
    ("sensorToggle", "Enable Sensors"),
    ("freezeSensorToggle", "Disable Freeze Sensor"),
    ("freezeModeToggle", "Freeze: Tilt Mode"),
    ("calibrateToggle", "Calibrate Sensors"),
    ("recordToggle", "Start Recording"),
    ("midiToggle", "Disable MIDI"),
    ("modeToggle", "Switch to Gradual Mode"),
    # The symbol buttons keep the names their markup gives them.
    ("helpButton", "Help"),
    ("playToggle", "Play Motion"),
    ("recordTogglePlayback", "Record Motion"),
    ("stopToggle", "Stop Motion"),
]

# Presses in order, each with the exact names they leave on buttons.
PRESSES = [
    ("oscToggle", {"oscToggle": "Stop Osc"}),
    ("oscToggle", {"oscToggle": "Start Osc"}),
    ("reverbRandomToggle", {"reverbRandomToggle": "Include Reverb in Random"}),
    ("lfoToggle", {"lfoToggle": "Stop LFO"}),
    # The mode switch also composes the randomize button's whole label anew.
    ("modeToggle", {"modeToggle": "Switch to Random Mode", "randomizeToggle": "Gradual Every 50ms"}),
]


class AccessibleNamesTest(unittest.TestCase):
    def setUp(self):
        self.app = Vornix().start()
        self.addCleanup(self.app.stop)

    def test_buttons_are_named_in_their_own_words_at_start(self):
        for id, name in NAMES_AT_START:
            with self.subTest(id=id):
                self.assertEqual(self.app.name(self.app.control(id)), name)

    def test_names_follow_the_labels_the_page_rewrites_after_presses(self):
        app = self.app
        for step, (pressed, names) in enumerate(PRESSES):
            app.press(app.control(pressed))
            for id, name in names.items():
                with self.subTest(step=step, pressed=pressed, id=id):
                    acc = app.control(id)
                    try:
                        wait_until(lambda: app.name(acc) == name, 5, 0.1)
                    except AssertionError:
                        self.fail(f"name {app.name(acc)!r}, expected exactly {name!r}")


if __name__ == "__main__":
    unittest.main()
