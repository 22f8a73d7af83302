# SPDX-License-Identifier: GPL-3.0-or-later
"""The randomizer in the real window: live play moves the sliders by itself."""

import time
import unittest

from harness import Vornix

# The eight sound sliders and their randomizer checkboxes.
RANDOMIZED = ["freq", "modDepth", "lfoRate", "lfoAmp", "filterCutoff", "distortion", "reverbFeedback", "reverbSize"]
# At a display frame rate of 20/s or more a 50 ms interval gives some sixty
# retargets in 3 s, and every slider moves within that. A window drawing
# fewer frames (no GPU, or a loaded machine) retargets at most once a frame,
# so the test watches until every slider has moved and gives up only after
# a minute.
GIVE_UP_SECONDS = 60.0
SAMPLE_EVERY = 0.1


class RandomizerTest(unittest.TestCase):
    def test_random_mode_moves_every_slider_that_takes_part(self):
        # In random mode each checked slider takes part in each retarget with
        # chance 1/2 (lfoRate, on a grid of whole numbers, moves on about one
        # in four), so a slider that never moves over dozens of retargets is
        # not bad luck.
        with Vornix() as app:
            button = app.control("randomizeToggle")
            self.assertEqual(app.name(button).casefold(), "randomize every 50ms")
            app.wait_name(app.control("modeToggle"), "Switch to Gradual Mode")  # random mode
            app.wait_name(app.control("reverbRandomToggle"), "Exclude Reverb from Random")  # reverb takes part
            unchecked = [id for id in RANDOMIZED if not app.is_checked(app.control(f"{id}Random"))]
            self.assertEqual(unchecked, [], "randomizer checkboxes not checked at load")

            sliders = {id: app.control(id) for id in RANDOMIZED}
            start = {id: app.value(slider) for id, slider in sliders.items()}
            seen = {id: {value} for id, value in start.items()}
            app.press(button)
            app.wait_name(button, "Stop Random Every 50ms")
            deadline = time.monotonic() + GIVE_UP_SECONDS
            while time.monotonic() < deadline and any(len(values) == 1 for values in seen.values()):
                time.sleep(SAMPLE_EVERY)
                for id, slider in sliders.items():
                    seen[id].add(app.value(slider))
            app.press(button)
            app.wait_name(button, "Random Every 50ms")

        still = {id: start[id] for id in RANDOMIZED if seen[id] == {start[id]}}
        self.assertEqual(still, {}, f"sliders that never left their start value in {GIVE_UP_SECONDS:g} s "
                                    f"of randomizing every 50 ms (id: value)")


if __name__ == "__main__":
    unittest.main()
