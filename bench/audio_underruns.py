# SPDX-License-Identifier: GPL-3.0-or-later
"""Underruns of the instrument's playback stream during long play on a loaded
machine, counted by the sound server itself.

    tests/app/run.sh --exec /usr/bin/python3 bench/audio_underruns.py [minutes] [launches] [load] [--server-rt]

minutes: play per launch (default 10); launches: runs one after another,
each starting from what the previous one left in the state directory
(default 1); load: busy processes run beside the instrument as "another job"
(default 2, one per core on the two-core build machines; 0 for none).
Prints the sink's configured latency: a quarter of the buffer the instrument
asks for (10 ms → 2.5 ms); the web view's own 100 ms buffer gives 40 ms.

Each launch starts the oscillator, sets the randomizer's interval to 20 ms
and starts it (random mode, reverb included), and plays. The sound server
runs at debug level for the run and logs an "underrun of 'Playback Stream'"
line each time the stream runs dry (what a player hears as a click); those
are the counts. Prints, per launch: the sink's configured latency and
pactl's buffer latency (medians of readings every 10 s), underruns in all
and per minute, the host's own decision line if any, and the load average.

--server-rt runs the sound server's main thread (which takes in every
client's data) at real-time priority as well, a diagnostic: on a loaded
machine it is what lets a short buffer run dry when it runs at its normal
priority.

Each launch plays for minutes × 60 s plus about 10 s to start."""

import glob
import os
import re
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from harness import Vornix, listen_until  # noqa: E402
import procfs  # noqa: E402

SERVER_LOG = os.path.join(os.environ.get("VORNIX_TEST_ROOT", "/tmp"), "logs", "pulseaudio.log")
UNDERRUN = re.compile(r"nderrun of 'Playback Stream'")
BURN = "while True: pass"


def server_at_debug_level():
    """Turns the sound server's log to debug through its command socket."""
    subprocess.run(["pactl", "load-module", "module-cli-protocol-unix"], capture_output=True, check=True)
    path = None
    for _ in range(50):
        found = glob.glob(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "cli"))
        if found:
            path = found[0]
            break
        time.sleep(0.1)
    assert path, "the sound server's command socket did not appear"
    with socket.socket(socket.AF_UNIX) as cli:
        cli.connect(path)
        cli.sendall(b"set-log-level 4\n")
        time.sleep(0.3)


def log_size():
    return os.path.getsize(SERVER_LOG)


def stream_figures():
    sinks = subprocess.run(["pactl", "list", "sinks"], capture_output=True, text=True).stdout
    configured = re.search(r"Name: vsink.*?configured (\d+) usec", sinks, re.S)
    inputs = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    buffer = re.search(r"Buffer Latency: (\d+) usec", inputs)
    return (int(configured.group(1)) / 1000 if configured else None,
            int(buffer.group(1)) / 1000 if buffer else None)


def play(minutes):
    with Vornix(jack=False) as app:  # the sound server is the output measured
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc")
        listen_until(lambda rec: not rec.is_silent(), timeout=10)
        app.set_value(app.control("randomInterval"), 0.02)
        app.press(app.control("randomizeToggle"))
        time.sleep(2)
        began = time.monotonic()
        per_minute, configured, buffers, loads = [], [], [], []
        last = log_size()
        for minute in range(minutes):
            for _ in range(6):
                time.sleep(10)
                sink, buffer = stream_figures()
                if sink is not None:
                    configured.append(sink)
                if buffer is not None:
                    buffers.append(buffer)
            now = log_size()
            per_minute.append(count_between(last, now))
            last = now
            loads.append(procfs.load_average())
            print(f"  minute {minute + 1}: {per_minute[-1]} underruns, load {loads[-1]}", flush=True)
        played = time.monotonic() - began
        decisions = [line for line in app.log().splitlines() if "later audio starts ask for" in line]
    return {"underruns": sum(per_minute), "per_minute": per_minute, "played": played,
            "configured": statistics.median(configured) if configured else None,
            "buffer": statistics.median(buffers) if buffers else None, "decisions": decisions}


def count_between(start, end):
    with open(SERVER_LOG, "rb") as log:
        log.seek(start)
        text = log.read(end - start).decode(errors="replace")
    return sum(1 for line in text.splitlines() if UNDERRUN.search(line))


def server_main_thread_realtime():
    """The newest sound server is the one tests/app/run.sh started."""
    servers = subprocess.run(["pgrep", "-n", "-x", "pulseaudio"], capture_output=True, text=True).stdout.split()
    assert servers, "no sound server"
    subprocess.run(["chrt", "-r", "-p", "10", servers[0]], check=True)


def main():
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    minutes = int(arguments[0]) if len(arguments) > 0 else 10
    launches = int(arguments[1]) if len(arguments) > 1 else 1
    burners = int(arguments[2]) if len(arguments) > 2 else 2
    server_at_debug_level()
    if "--server-rt" in sys.argv:
        server_main_thread_realtime()
        print("the sound server's main thread runs at real-time priority (diagnostic)", flush=True)
    print(f"load average before: {procfs.load_average()}; {burners} busy processes beside the instrument", flush=True)
    load = [subprocess.Popen([sys.executable, "-c", BURN]) for _ in range(burners)]
    try:
        for launch in range(1, launches + 1):
            result = play(minutes)
            sink, buffer = result["configured"], result["buffer"]
            print(f"launch {launch}: {minutes} min with the randomizer at 20 ms: {result['underruns']} underruns "
                  f"({result['underruns'] / (result['played'] / 60):.1f}/min); sink configured latency "
                  f"{'?' if sink is None else f'{sink:.1f}'} ms (a quarter of the stream's buffer), "
                  f"pactl buffer latency median {'?' if buffer is None else f'{buffer:.1f}'} ms", flush=True)
            for line in result["decisions"]:
                print(f"  host: {line}", flush=True)
    finally:
        for process in load:
            process.terminate()
            process.wait()
    print(f"load average after: {procfs.load_average()}", flush=True)


if __name__ == "__main__":
    main()
