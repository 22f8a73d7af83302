"""Live play in the real window: CPU at rest and while playing, frame gaps
and moving sliders while the randomizer runs. Run by bench/window-play.sh
under tests/app/run.sh, on a build whose document carries the frame probe
that script injects (a button "Frame probe" and a report element
"framePlayReport"). Prints figures; fails on no time.

    window-play.py SECONDS
"""

import json
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "app"))
from harness import Vornix  # noqa: E402

SETTLE_SECONDS = 5  # start-up work (caches, first layout) out of the way
IDLE_SECONDS = 10
PLAY_INTERVAL = 0.02
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User plus system time of all the process's threads, in clock ticks."""
    try:
        fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])  # utime, stime


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def snapshot(app):
    return time.monotonic(), {"host": {app.pid: cpu_ticks(app.pid)},
                              "web": {pid: cpu_ticks(pid) for pid in app.web_processes()}}, load_average()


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


def cpu_row(label, figures, lost):
    row = f"{label:<24}{figures['host']:8.1f}{figures['web']:8.1f}{figures['sum']:8.1f}   load {figures['load']}"
    return row + (f"   (ended meanwhile, not counted: {', '.join(lost)})" if lost else "")


def main():
    seconds = float(sys.argv[1])
    with Vornix() as app:
        time.sleep(SETTLE_SECONDS)
        before = snapshot(app)
        time.sleep(IDLE_SECONDS)
        idle = usage(before, snapshot(app))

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
        probe, report = app.control("framePlayProbe"), app.control("framePlayReport")

        app.press(probe)  # starts collecting frame gaps and slider moves
        start = snapshot(app)
        app.press(randomize)
        app.wait_name(randomize, "Stop Gradual Every 20ms")
        time.sleep(seconds)
        playing = usage(start, snapshot(app))
        app.press(probe)  # stops and writes the report
        figures = json.loads(app.text(report))
        figures["load"] = playing[0]["load"]
        app.press(randomize)

    print(f"{'% of one core':<24}{'host':>8}{'web':>8}{'sum':>8}")
    print(cpu_row(f"idle ({IDLE_SECONDS} s)", *idle))
    print(cpu_row(f"playing ({seconds:g} s)", *playing))
    rate = figures["frames"] / figures["seconds"] if figures["seconds"] else 0.0
    print(f"frame gaps while playing: median {figures['median']:.1f} ms, p99 {figures['p99']:.1f} ms, "
          f"max {figures['max']:.1f} ms ({figures['frames']} gaps, {rate:.1f} frames/s)   load {figures['load']}")
    moved = figures["moved"]
    print(f"sliders moved: {len(moved)} of {figures['sliders']}" + (f" ({', '.join(moved)})" if moved else ""))


if __name__ == "__main__":
    main()
