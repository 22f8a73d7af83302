# SPDX-License-Identifier: GPL-3.0-or-later
"""The real window: title, size, menu, the served document, every control
reachable by name, and the ways to end the program."""

import unittest

from harness import DOCUMENT_URI, Vornix, listen_until, wait_until

MENUS = {
    "Vornix": ["About Vornix", "Quit Vornix"],
    "File": ["New", "Open Preset…", "Save Preset…", "Close Window"],
    "Edit": ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All"],
    "View": ["Full Screen", "Animation"],
    "Window": ["Minimize"],
    "Help": [],
}

# Every button, slider, select and checkbox of the panel: (id, role, name).
CONTROLS = [
    # Sliders, named after their title lines (readouts included).
    ("freq", "slider", "Frequency"),
    ("modDepth", "slider", "Mod Depth"),
    ("filterCutoff", "slider", "Filter Cutoff"),
    ("randomInterval", "slider", "Random Interval: 50ms"),
    ("lfoRate", "slider", "LFO Rate"),
    ("lfoAmp", "slider", "LFO Amp"),
    ("sensorSensitivity", "slider", "Sensor Sensitivity: 1x"),
    ("lfoShape", "slider", "LFO Shape: Sine"),
    ("distortion", "slider", "Distortion"),
    ("reverbSize", "slider", "Reverb Size: 2s"),
    ("reverbFeedback", "slider", "Reverb Feedback: 0.5"),
    ("freezeThreshold", "slider", "Freeze Threshold: 18 m/s²"),
    ("recordDuration", "slider", "Record Duration: 1s"),
    # Randomizer checkboxes, named by their labels.
    ("freqRandom", "check box", "Frequency Random"),
    ("modDepthRandom", "check box", "Mod Depth Random"),
    ("filterCutoffRandom", "check box", "Fc Random"),
    ("lfoRateRandom", "check box", "LFO Rate Random"),
    ("lfoAmpRandom", "check box", "LFO Amp Random"),
    ("distortionRandom", "check box", "Distortion Random"),
    ("reverbSizeRandom", "check box", "Reverb Size Random"),
    ("reverbFeedbackRandom", "check box", "Reverb Feedback Random"),
    # Buttons, named by their text (symbols by what they do).
    ("helpButton", "push button", "Help"),
    ("playToggle", "push button", "Play Motion"),
    ("recordTogglePlayback", "push button", "Record Motion"),
    ("stopToggle", "push button", "Stop Motion"),
    ("oscToggle", "push button", "Start Osc"),
    ("lfoToggle", "push button", "Start LFO"),
    ("randomizeToggle", "push button", "Randomize Every 50ms"),
    ("freezeToggle", "push button", "Freeze Effect"),
    ("reverbToggle", "push button", "Enable Reverb"),
    ("reverbRandomToggle", "push button", "Exclude Reverb from Random"),
    ("sensorToggle", "push button", "Enable Sensors"),
    ("freezeSensorToggle", "push button", "Disable Freeze Sensor"),
    ("freezeModeToggle", "push button", "Freeze: Tilt Mode"),
    ("calibrateToggle", "push button", "Calibrate Sensors"),
    ("recordToggle", "push button", "Start Recording"),
    ("midiToggle", "push button", "Disable MIDI"),
    ("modeToggle", "push button", "Switch to Gradual Mode"),
    # Selects, named by their labels.
    ("midiOutputSelect", "combo box", "MIDI Output Port"),
    ("midiChannelSelect", "combo box", "MIDI Channel"),
    ("attractorSelect", "combo box", "Attractor"),
    # The modulation matrix.
    ("freqMidi", "check box", "Frequency (CC 18)"),
    ("modDepthMidi", "check box", "Mod Depth (CC 19)"),
    ("filterCutoffMidi", "check box", "Filter Cutoff (CC 20)"),
    ("lfoRateMidi", "check box", "LFO Rate (CC 21)"),
    ("lfoAmpMidi", "check box", "LFO Amp (CC 22)"),
    ("distortionMidi", "check box", "Distortion (CC 23)"),
    ("reverbFeedbackMidi", "check box", "Reverb Feedback (CC 24)"),
    ("reverbSizeMidi", "check box", "Reverb Size (CC 25)"),
]

INTERACTIVE_ROLES = ("push button", "slider", "check box", "combo box", "link")


def fold(text):
    return " ".join(text.split()).casefold()


class WindowTest(unittest.TestCase):
    """One start of the program, looked at without changing it."""

    @classmethod
    def setUpClass(cls):
        cls.app = Vornix().start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def test_one_focused_window_titled_vornix_with_an_inner_size_of_800_by_600(self):
        app = self.app
        self.assertEqual(app.name(app.frame), "Vornix")
        self.assertEqual(len(app.find_all("frame")), 1)
        _, _, width, height = app.geometry()
        self.assertEqual((width, height), (800, 600))
        self.assertLessEqual({"active", "showing", "resizable"}, app.states(app.frame))

    def test_menu_bar_holds_the_standard_submenus_and_commands(self):
        app = self.app
        self.assertEqual(app.menu_titles(), list(MENUS))
        bar = app.menu_bar()
        for index, (title, items) in enumerate(MENUS.items()):
            with self.subTest(menu=title):
                menu = bar.get_child_at_index(index)
                names = [fold(app.name(menu.get_child_at_index(i))) for i in range(menu.get_child_count())]
                for item in items:
                    self.assertIn(fold(item), names)

    def test_document_comes_from_the_private_scheme(self):
        self.assertEqual(self.app.document_uri(), DOCUMENT_URI)
        self.assertEqual(self.app.name(self.app.document), "Vornix")

    def test_every_control_is_reachable_by_its_name(self):
        app = self.app
        nodes = app.find_all(within=app.document)
        by_id = {app.attributes(node).get("id"): node for node in nodes}
        for id, role, name in CONTROLS:
            with self.subTest(id=id):
                self.assertIn(id, by_id)
                self.assertEqual(app.role(by_id[id]), role)
                self.assertEqual(fold(app.name(by_id[id])), fold(name))
        # No control of the page is left without a name, listed above or not.
        unnamed = [(app.role(node), app.attributes(node).get("id"))
                   for node in nodes if app.role(node) in INTERACTIVE_ROLES and not app.name(node).strip()]
        self.assertEqual(unnamed, [])


class HelpOverlayTest(unittest.TestCase):
    def test_help_close_button_is_reachable_by_name_while_help_is_open(self):
        with Vornix() as app:
            self.assertEqual(app.find_all("push button", "Close help", within=app.document), [])
            app.press("Help")
            close = app.find("push button", "Close help", within=app.document, timeout=5)
            app.press(close)
            wait_until(lambda: not app.find_all("push button", "Close help", within=app.document), 5,
                       message="the help overlay to close")


class EndingTest(unittest.TestCase):
    """Each way of ending the program ends it with status 0."""

    WAYS = [
        ("close request from the window manager", lambda app: app.close_window()),
        ("File > Close Window", lambda app: app.menu("File", "Close Window")),
        ("Vornix > Quit Vornix", lambda app: app.menu("Vornix", "Quit Vornix")),
        ("Ctrl+W", lambda app: app.key("ctrl+w")),
        ("Ctrl+Q", lambda app: app.key("ctrl+q")),
    ]

    def test_each_way_of_ending_exits_with_status_0(self):
        for way, act in self.WAYS:
            with self.subTest(way=way), Vornix() as app:
                act(app)
                self.assertEqual(app.wait_exit(15), 0, app.log())


class ReloadTest(unittest.TestCase):
    """The web view's context menu offers "Reload": it starts the instrument
    over in a new web process, which plays like the first."""

    def test_reload_from_the_context_menu_starts_the_instrument_over(self):
        with Vornix() as app:
            before = app.web_processes()
            osc = app.control("oscToggle")
            app.press(osc)
            app.wait_name(osc, "Stop Osc")
            app.context_menu()
            app.press(app.find("menu item", name="Reload"))
            wait_until(lambda: app.web_processes() and not app.web_processes() & before, 15, 0.2,
                       "a new web process in place of the old one")
            app.wait_document()
            osc = app.control("oscToggle")
            self.assertEqual(fold(app.name(osc)), fold("Start Osc"))
            app.press(osc)
            app.wait_name(osc, "Stop Osc")
            listen_until(lambda rec: not rec.is_silent(), timeout=10)


if __name__ == "__main__":
    unittest.main()
