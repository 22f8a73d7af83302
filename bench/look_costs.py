# SPDX-License-Identifier: GPL-3.0-or-later
"""What the look costs in the real window, Full and Calm side by side in one
run, with the same machine and load.

    tests/app/run.sh --exec /usr/bin/python3 bench/look_costs.py [SECONDS] [PRESSES] [LATENCY_TRIALS]

For each look (Full; Calm, chosen as a desktop chooses it: GTK's
gtk-enable-animations off in $XDG_CONFIG_HOME/gtk-3.0/settings.ini, which
the instrument follows before any choice of its own):
- CPU at rest: user plus system time of the program and all its children
  (web and network processes), in % of one core, over SECONDS (default 10)
  after the page settled;
- covered: the same while an undecorated window covers the whole screen;
- a button press through the accessibility bus to its new label: "Start
  LFO" pressed with AT-SPI's action until the button reads "Stop LFO" (and
  back), median and worst of PRESSES (default 20) presses;
- hidden: the window unmapped (as a window manager does with a minimized
  window or one on another workspace) while the oscillator plays, with the
  randomizer running every 50 ms and without it: CPU of the web process
  alone; the difference is what the randomizer costs beyond the sound's own;
- then bench/audio_latency.py's click, MIDI and bare measures with
  LATENCY_TRIALS trials each (default 15; 0 leaves them out)."""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from harness import Vornix  # noqa: E402
from harness.processes import run  # noqa: E402

import procfs  # noqa: E402  (bench/, the script's own folder)

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE_SECONDS = 5.0
# An undecorated GTK window over the whole screen, until it is ended.
COVER = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
         "w = Gtk.Window(); w.set_decorated(False); w.move(0, 0); w.set_default_size(4000, 4000); w.show_all(); Gtk.main()")
SETTINGS = Path(os.environ.get("XDG_CONFIG_HOME", Path.home() / ".config")) / "gtk-3.0" / "settings.ini"


def cpu(pids, seconds):
    """% of one core the processes `pids` took over `seconds`."""
    start, began = procfs.cpu_ticks(pids), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (procfs.cpu_ticks(pids) - start) / TICKS / (time.monotonic() - began)


def press_latencies(app, presses):
    button = app.control("lfoToggle")
    times = []
    for index in range(presses):
        want = "Stop LFO" if index % 2 == 0 else "Start LFO"
        began = time.monotonic()
        app.press(button)
        app.wait_name(button, want, timeout=10)
        times.append((time.monotonic() - began) * 1000)
        time.sleep(0.2)
    return statistics.median(times), max(times)


def set_look(look):
    if look == "calm":
        SETTINGS.parent.mkdir(parents=True, exist_ok=True)
        SETTINGS.write_text("[Settings]\ngtk-enable-animations=false\n")
    else:
        SETTINGS.unlink(missing_ok=True)


def measure(look, seconds, presses):
    set_look(look)
    with Vornix() as app:
        time.sleep(SETTLE_SECONDS)
        rest = cpu(procfs.descendants(app.pid), seconds)
        cover = subprocess.Popen(["/usr/bin/python3", "-c", COVER])
        try:
            time.sleep(3)
            covered = cpu(procfs.descendants(app.pid), seconds)
        finally:
            cover.terminate()
            cover.wait(10)
        time.sleep(2)
        press_median, press_worst = press_latencies(app, presses)
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc")
        window = str(app.window_id())
        web = list(app.web_processes())
        run(["xdotool", "windowunmap", "--sync", window])
        try:
            time.sleep(2)
            sound_only = cpu(web, seconds)
            app.press(app.control("randomizeToggle"))
            time.sleep(2)
            randomizing = cpu(web, seconds)
            app.press(app.control("randomizeToggle"))
        finally:
            run(["xdotool", "windowmap", "--sync", window])
    return rest, covered, press_median, press_worst, sound_only, randomizing


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    trials = sys.argv[3] if len(sys.argv) > 3 else "15"
    looks = ("full", "calm")
    print("load average before:", procfs.load_average(), flush=True)
    results = {look: measure(look, seconds, presses) for look in looks}
    print("look   CPU at rest   covered   press→label median/worst   hidden, osc: web process   + randomizer 50 ms"
          "   (difference)")
    for look in looks:
        rest, covered, median, worst, sound, randomizing = results[look]
        print(f"{look:5}  {rest:9.1f} %  {covered:6.1f} %   {median:10.1f} / {worst:5.1f} ms   {sound:20.1f} %"
              f"   {randomizing:16.1f} %"
              f"   ({randomizing - sound:+.1f} %)")
    if int(trials) > 0:
        for look in looks:
            set_look(look)
            print(f"\n-- audio latency, {look} --", flush=True)
            what = ["click", "midi", "bare"] if look == "calm" else ["click", "midi"]
            for measure_name in what:
                subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "audio_latency.py"),
                                measure_name, trials], check=False)
    set_look("full")
    print("load average after:", procfs.load_average())


if __name__ == "__main__":
    main()
