# SPDX-License-Identifier: GPL-3.0-or-later
"""The page's web process killed again and again: the page comes back each
time with the player's settings, the bar above it tells what happened and
when it starts again, and "Try Again" starts it at once."""

import json
import os
import re
import time
import unittest
from pathlib import Path

from harness import Vornix, bar_text, kill_page, page_bar, wait_until

STATE = Path(os.environ["XDG_STATE_HOME"]) / "vornix" / "state.json"
BACK = "The instrument's page was started again after a crash; the sound stopped."
WAITING = re.compile(r"The instrument's page stopped \(crashed\)\. Starting it again in (\d+) s\.")


class CrashTest(unittest.TestCase):
    def wait_back(self, app, killed, timeout=60):
        """Waits for the page to be back in a new web process; the bar then
        says the sound stopped, and the settings are those before the crash."""
        wait_until(lambda: app.web_processes() - killed, timeout, 0.2, "a new web process")
        wait_until(lambda: bar_text(app) == BACK, timeout, 0.2, "the note that the page is back")
        app.wait_document()
        self.assertEqual(app.value(app.control("freq")), 660)
        self.assertEqual(app.name(app.control("oscToggle")).casefold(), "start osc")

    def test_the_page_comes_back_after_every_crash_and_try_again_starts_it_at_once(self):
        with Vornix() as app:
            self.assertEqual(bar_text(app), "")
            app.set_value(app.control("freq"), 660)
            wait_until(lambda: STATE.exists() and json.loads(STATE.read_text())["sliders"]["freq"] == 660, 10,
                       0.2, "the settings to be kept")
            osc = app.control("oscToggle")
            app.press(osc)
            app.wait_name(osc, "Stop Osc")

            # The first crash restarts at once; the second, seconds later,
            # after a second.
            for _ in range(2):
                self.wait_back(app, kill_page(app))

            # The third waits 5 s, and the bar says so while it waits.
            killed = kill_page(app)
            seconds = int(wait_until(lambda: WAITING.fullmatch(bar_text(app)), 10, 0.1,
                                     "the bar to tell when the page starts again")[1])
            self.assertIn(seconds, range(1, 6))
            self.wait_back(app, killed)

            # The fourth would wait 30 s; "Try Again" starts it now.
            killed = kill_page(app)
            crashed = time.monotonic()
            wait_until(lambda: WAITING.fullmatch(bar_text(app)), 10, 0.1, "the bar to tell of the wait")
            app.press(app.find("push button", "Try Again", within=page_bar(app)))
            wait_until(lambda: app.web_processes() - killed, 15, 0.2, "a new web process after Try Again")
            self.assertLess(time.monotonic() - crashed, 28, "the page waited for its restart after all")
            self.wait_back(app, killed)

            # The note closes with its button.
            app.press(app.find("push button", "Close", within=page_bar(app)))
            wait_until(lambda: bar_text(app) == "", 10, 0.2, "the note to close")
            self.assertNotIn("not restarting", app.log())


if __name__ == "__main__":
    unittest.main()
