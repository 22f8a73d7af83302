# SPDX-License-Identifier: GPL-3.0-or-later
"""Memory of a long take: resident memory of the host and of the page's web
process while a take runs, and how long its file takes once it is stopped.

    tests/app/run.sh --exec /usr/bin/python3 bench/take_memory.py [seconds]

The binary is $VORNIX_BINARY (tests/app/run.sh sets it; default build/vornix).
Starts the oscillator and a take of `seconds` (default 300, the longest a take
runs), reads the RSS of each process every 10 s, stops the take and times its
file: from the stop until the finished file is in the download directory.
Prints one row per reading and the growth over the take."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from harness import Vornix, downloads_dir, wait_for_file  # noqa: E402
import procfs  # noqa: E402

STEP = 10.0


def rss_mib(pid):
    try:
        return procfs.status_kib(pid, ("VmRSS",))["VmRSS"] / 1024
    except OSError:
        return 0.0


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 300.0
    for old in downloads_dir().glob("Quenmar_recording_*"):
        old.unlink()
    with Vornix() as app:
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        time.sleep(3.0)
        record = app.control("recordToggle")
        rows = []

        def reading(label):
            web = sum(rss_mib(pid) for pid in app.web_processes())
            rows.append((label, rss_mib(app.pid), web))
            print(f"{label:>10}  host {rows[-1][1]:7.1f} MiB  web {web:7.1f} MiB", flush=True)

        reading("before")
        app.press(record)
        app.wait_name(record, "Stop Recording")
        started = time.monotonic()
        while time.monotonic() - started < seconds - 0.5:
            time.sleep(min(STEP, seconds - (time.monotonic() - started)))
            reading(f"{time.monotonic() - started:.0f} s")
        stopped = time.monotonic()
        app.press(record)
        take = wait_for_file(downloads_dir(), "Quenmar_recording_*.wav", timeout=120)
        done = time.monotonic() - stopped
        reading("after")
        size = take.stat().st_size / 2**20
        print(f"take: {take.name}, {size:.1f} MiB; file finished {done * 1000:.0f} ms after the stop")
        print(f"growth over the take: host {rows[-2][1] - rows[0][1]:+.1f} MiB, "
              f"web {rows[-2][2] - rows[0][2]:+.1f} MiB; peak web {max(r[2] for r in rows):.1f} MiB")


if __name__ == "__main__":
    main()
