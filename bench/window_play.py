# SPDX-License-Identifier: GPL-3.0-or-later
"""Live play in the real window: CPU at rest and while playing, frame gaps
and moving sliders while the randomizer runs. Run by bench/window_play.sh
under tests/app/run.sh, on a build whose document carries the frame probe
that script injects (a button "Frame probe" and a report element
"framePlayReport"). Prints figures; fails on no time.

    window_play.py SECONDS
"""

import json
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "app"))
from harness import Vornix  # noqa: E402
import procfs  # noqa: E402

SETTLE_SECONDS = 5  # start-up work (caches, first layout) out of the way
IDLE_SECONDS = 10
PLAY_INTERVAL = 0.02
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User plus system time of all the process's threads, in clock ticks."""
    return procfs.cpu_ticks([pid]) if procfs.stat_fields(pid) is not None else None


def snapshot(app):
    return time.monotonic(), {"host": {app.pid: cpu_ticks(app.pid)},
                              "web": {pid: cpu_ticks(pid) for pid in app.web_processes()}}, procfs.load_average()


def usage(before, after):
    """Per group, % of one core between two snapshots. A process that
    started in between counts from zero; one that ended in between is lost
    (and named, so that the figure is not taken for whole)."""
    (t0, groups0, _), (t1, groups1, load) = before, after
    result, lost = {"load": load}, []
    for group, pids in groups1.items():
        ticks = 0
        for pid, end in pids.items():
            if end is not None:
                ticks += end - (groups0[group].get(pid) or 0)
        lost += [f"{group} {pid}" for pid in groups0[group] if pid not in pids]
        result[group] = 100.0 * ticks / TICKS / (t1 - t0)
    result["sum"] = result["host"] + result["web"]
    return result, lost


def measure(app, probe, report, seconds, begin=None):
    """CPU and frame gaps over `seconds`: the probe collects from just before
    the CPU window opens to just after it closes; `begin` runs once the
    window is open (starting the randomizer)."""
    app.press(probe)  # starts collecting frame gaps and slider moves
    before = snapshot(app)
    if begin:
        begin()
    time.sleep(seconds)
    cpu, lost = usage(before, snapshot(app))
    app.press(probe)  # stops and writes the report
    return cpu, lost, json.loads(app.text(report))


def row(label, cpu, lost, frames):
    rate = frames["frames"] / frames["seconds"] if frames["seconds"] else 0.0
    text = (f"{label:<16}{cpu['host']:7.1f}{cpu['web']:7.1f}{cpu['sum']:7.1f}"
            f"{frames['median']:9.1f}{frames['p99']:8.1f}{frames['max']:8.1f}{rate:9.1f}{frames['frames']:7d}"
            f"   {cpu['load']}")
    return text + (f"   (ended meanwhile, not counted: {', '.join(lost)})" if lost else "")


def main():
    seconds = float(sys.argv[1])
    with Vornix() as app:
        probe, report = app.control("framePlayProbe"), app.control("framePlayReport")
        time.sleep(SETTLE_SECONDS)
        idle = measure(app, probe, report, IDLE_SECONDS)

        osc = app.control("oscToggle")
        app.press(osc)
        app.wait_name(osc, "Stop Osc")
        reverb = app.control("reverbToggle")
        app.press(reverb)
        app.wait_name(reverb, "Disable Reverb")
        app.set_value(app.control("randomInterval"), PLAY_INTERVAL)
        mode = app.control("modeToggle")
        app.press(mode)
        app.wait_name(mode, "Switch to Random Mode")
        app.wait_name(app.control("reverbRandomToggle"), "Exclude Reverb from Random")
        randomize = app.control("randomizeToggle")

        def start_randomizer():
            app.press(randomize)
            app.wait_name(randomize, "Stop Gradual Every 20ms")

        playing = measure(app, probe, report, seconds, begin=start_randomizer)
        app.press(randomize)

    print(f"{'':16}{'CPU, % of one core':>21}{'frame gaps, ms':>25}")
    print(f"{'':16}{'host':>7}{'web':>7}{'sum':>7}{'median':>9}{'p99':>8}{'max':>8}{'frames/s':>9}{'gaps':>7}"
          f"   load average")
    print(row(f"idle ({IDLE_SECONDS:g} s)", *idle))
    print(row(f"playing ({seconds:g} s)", *playing))
    moved = playing[2]["moved"]
    print(f"sliders moved while playing: {len(moved)} of {playing[2]['sliders']}"
          + (f" ({', '.join(moved)})" if moved else ""))


if __name__ == "__main__":
    main()
