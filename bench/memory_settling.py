# SPDX-License-Identifier: GPL-3.0-or-later
"""Resident memory of the instrument as it settles after launch, against the
bare GTK 3 + WebKit window, read at several moments.

    tests/app/run.sh --exec /usr/bin/python3 bench/memory_settling.py [build-dir] [runs]

build-dir: the build whose vornix is measured (default build); runs: launches
of each program, the median is shown (default 3).

The start-up and memory benchmarks read memory 2 and 5 s after the load event.
By then the page has computed the glitch filters' noise image, and what that
computation leaves behind (its pixels, its canvas, the image's encodings) is
still held until the script engine collects it; this shows how much of the
early figure that is. Memory is the RSS summed over the host and its child
processes (host, web and network process), read at each moment after launch.
Runs where the instrument's tests run (tests/app/run.sh), so that the audio
parts load as they do for a player."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

from bare_window import build_bare_window
from memory import REPO, measure
import procfs

MOMENTS = (5, 10, 15, 25)  # seconds after launch


def readings(command):
    """{moment: {role: MiB}} of one launch of command."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        start, seen = time.monotonic(), {}
        for moment in MOMENTS:
            time.sleep(max(0.0, start + moment - time.monotonic()))
            figures = measure(process.pid)
            seen[moment] = {role: figures[role]["rss"] for role in figures}
        return seen
    finally:
        process.terminate()
        process.wait(10)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="vornix-memory-settling.")
    bare = build_bare_window(work)
    # A program that is not a JACK client: the harness's JACK server's shared
    # segment would count in the host once the page asks for MIDI.
    os.environ["JACK_DEFAULT_SERVER"] = "vornix-memory-settling-none"
    programs = [("bare window (about:blank)", [bare]), ("vornix", [os.path.join(build, "vornix")])]
    results = {name: [] for name, _ in programs}
    for _ in range(runs):
        for name, command in programs:
            results[name].append(readings(command))
            time.sleep(1)
    print(f"resident MiB after launch, host + web + network process, median of {runs}; "
          f"load average {procfs.load_average()}")
    print("| program | " + " | ".join(f"{m} s" for m in MOMENTS) + " |")
    print("|---|" + "---|" * len(MOMENTS))
    for name, _ in programs:
        cells = [statistics.median(run[m]["total"] for run in results[name]) for m in MOMENTS]
        print(f"| {name} | " + " | ".join(f"{c:.0f}" for c in cells) + " |")
    web = [statistics.median(run[m].get("web", 0) for run in results["vornix"]) for m in MOMENTS]
    print("| vornix, web process alone | " + " | ".join(f"{c:.0f}" for c in web) + " |")
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
