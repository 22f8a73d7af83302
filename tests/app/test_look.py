# SPDX-License-Identifier: GPL-3.0-or-later
"""How much the look moves: View › Animation (Full, Calm, Follow the Desktop),
the desktop's reduced-animation setting (GTK's gtk-enable-animations, served
by an XSETTINGS daemon as a desktop serves it), the choice kept across a
restart, and a hidden window (unmapped or covered) whose randomizer goes on
moving the sound."""

import hashlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import Vornix, wait_until
from harness.processes import run

CHOICES = ("Full", "Calm", "Follow the Desktop")
SETTLE_SECONDS = 2.0  # long enough for a restarted animation to have moved, and the menu to close


def picture(app):
    """A digest of the window's pixels now, but for the web view's scroll bar
    at the right edge (it shows and fades by itself after a menu's use)."""
    _, _, width, height = app.geometry()
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "shot.png"
        app.screenshot(path)
        pixels = subprocess.run(["convert", str(path), "-crop", f"{width - 16}x{height}+0+0", "rgba:-"],
                                capture_output=True, check=True).stdout
    return hashlib.sha256(pixels).hexdigest()


def moving(app, tries=4):
    """Whether the window's picture changes over a few tenths of a second
    (the flicker's period is 0.3 s, the canvas draws 30 frames a second)."""
    first = picture(app)
    for _ in range(tries):
        time.sleep(0.15)
        if picture(app) != first:
            return True
    return False


def animation_items(app):
    """The radio items of View › Animation, by name."""
    node = app.menu_bar()
    for title in ("View", "Animation"):
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        node = next(c for c in children if c is not None and app.name(c).replace("_", "") == title)
    items = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    return {app.name(item): item for item in items if item is not None}


def shown_choice(app):
    checked = [name for name, item in animation_items(app).items() if app.is_checked(item)]
    return checked[0] if len(checked) == 1 else checked


def wait_choice(app, name, timeout=10):
    wait_until(lambda: shown_choice(app) == name, timeout, 0.1, f"View › Animation to show {name!r}")


class Xsettings:
    """An XSETTINGS daemon on the test display serving Gtk/EnableAnimations."""

    def __init__(self, enabled):
        self.folder = tempfile.mkdtemp()
        self.config = Path(self.folder) / "xsettingsd.conf"
        self.write(enabled)
        self.process = subprocess.Popen(["xsettingsd", "-c", str(self.config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)  # it takes the settings selection at once
        assert self.process.poll() is None, "xsettingsd did not start"

    def write(self, enabled):
        self.config.write_text(f"Gtk/EnableAnimations {1 if enabled else 0}\n")

    def change(self, enabled):
        self.write(enabled)
        self.process.send_signal(signal.SIGHUP)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)


@unittest.skipUnless(shutil.which("xsettingsd"), "needs xsettingsd")
class DesktopSetting(unittest.TestCase):
    def test_a_desktop_asking_for_reduced_animation_is_followed_while_it_runs(self):
        desktop = Xsettings(enabled=False)
        try:
            with Vornix() as app:
                wait_choice(app, "Follow the Desktop")
                time.sleep(SETTLE_SECONDS)
                self.assertFalse(moving(app), "the look moves on a desktop that asks for reduced animation")

                desktop.change(enabled=True)
                wait_choice(app, "Full")
                self.assertTrue(wait_until(lambda: moving(app), 10, 0.2, "the look to move again"))

                desktop.change(enabled=False)
                wait_choice(app, "Follow the Desktop")
                time.sleep(SETTLE_SECONDS)
                self.assertFalse(moving(app))

                # The player's Full holds whatever the desktop says.
                app.menu("View", "Animation", "Full")
                wait_choice(app, "Full")
                self.assertTrue(wait_until(lambda: moving(app), 10, 0.2, "the look to move in Full"))
        finally:
            desktop.stop()


class AnimationMenu(unittest.TestCase):
    def test_the_three_choices_stop_and_start_the_look_and_the_choice_survives_a_restart(self):
        with Vornix() as app:
            self.assertEqual(sorted(animation_items(app)), sorted(CHOICES))
            wait_choice(app, "Full")
            self.assertTrue(moving(app), "the full look stands still")

            app.menu("View", "Animation", "Calm")
            wait_choice(app, "Calm")
            time.sleep(SETTLE_SECONDS)
            self.assertFalse(moving(app), "the calm look moves")

            app.menu("View", "Animation", "Full")
            wait_choice(app, "Full")
            self.assertTrue(wait_until(lambda: moving(app), 10, 0.2, "the look to move again"))

            # On a desktop that asks for nothing, following it is the full look.
            app.menu("View", "Animation", "Follow the Desktop")
            wait_choice(app, "Follow the Desktop")
            self.assertTrue(moving(app))

            app.menu("View", "Animation", "Calm")
            wait_choice(app, "Calm")
            time.sleep(1.5)  # the page keeps its settings twice a second

        with Vornix(remembered=True) as app:
            wait_choice(app, "Calm")
            time.sleep(SETTLE_SECONDS)
            self.assertFalse(moving(app), "the kept calm look moves after a restart")
            # The sound's controls are untouched by the look.
            self.assertEqual(app.value(app.control("freq")), 440)


# An undecorated GTK window over the whole screen, until it is ended.
COVER = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
         "w = Gtk.Window(); w.set_decorated(False); w.move(0, 0); w.set_default_size(4000, 4000); w.show_all(); Gtk.main()")


class Unmapped:
    """The window unmapped, as a window manager does with a minimized window."""

    def __init__(self, app):
        self.window = str(app.window_id())

    def __enter__(self):
        run(["xdotool", "windowunmap", "--sync", self.window])

    def __exit__(self, *_):
        run(["xdotool", "windowmap", "--sync", self.window])


class Covered:
    """Another window over the whole screen."""

    def __init__(self, _app):
        self.cover = None

    def __enter__(self):
        self.cover = subprocess.Popen(["/usr/bin/python3", "-c", COVER])
        time.sleep(1)  # mapped and drawn over the instrument
        assert self.cover.poll() is None, "the covering window did not start"

    def __exit__(self, *_):
        self.cover.terminate()
        self.cover.wait(10)


class HiddenWindow(unittest.TestCase):
    def test_the_randomizer_goes_on_while_the_window_is_unmapped_or_covered(self):
        for hiding in (Unmapped, Covered):
            with self.subTest(hiding.__name__), Vornix() as app:
                app.press(app.control("randomizeToggle"))
                app.wait_name(app.control("randomizeToggle"), "Stop Random Every 50ms")
                with hiding(app):
                    time.sleep(0.5)
                    seen = set()
                    for _ in range(10):
                        seen.add(app.value(app.control("freq")))
                        time.sleep(0.1)
                    self.assertGreater(len(seen), 3, "the randomizer stood still while the window was hidden")
                self.assertTrue(wait_until(lambda: moving(app), 10, 0.2, "the look to move once shown again"))


if __name__ == "__main__":
    unittest.main()
