# SPDX-License-Identifier: GPL-3.0-or-later
"""Underruns of the instrument's sound output during long play on a loaded
machine, counted by the sound server (or the JACK server) itself, with the
program's resident memory and the CPU of its threads beside them.

    tests/app/run.sh --exec /usr/bin/python3 bench/audio_underruns.py [minutes] [launches] [load] [options]

minutes: play per launch (default 10); launches: runs one after another,
each starting from what the previous one left in the state directory
(default 1); load: busy processes run beside the instrument as "another job"
(default 2; 0 for none).

Options:
  --jack             play through a JACK server of the bench's own (jackd -R,
                     the dummy driver, 48 kHz, 256 frames) instead of the
                     sound server; counts the xruns the JACK server logs
  --old BINARY[:MINUTES]
                     after the launches, one launch of another build (the
                     web view's own sound path, before the host's engine) on
                     the sound server for MINUTES (default 2), its web view's
                     buffer at VORNIX_LATENCY_MS (default 20, the engine's);
                     the same gestures, the same busy processes
  --reverb-seconds S before the randomizer, S seconds (default 60; 0 skips)
                     of the oscillator through the reverb at its longest
                     (5 s), the randomizer off: the CPU of the program's
                     threads then
  --reverb-excluded  the reverb left out of the randomizer ("Exclude Reverb from
                     Random"), so its impulse stays as it is: what randomizing
                     the reverb costs (a diagnostic)
  --server-rt        the sound server's main thread at real-time priority as
                     well (a diagnostic)

Each launch starts the oscillator and the reverb, plays the 5 s reverb for
--reverb-seconds, then sets the randomizer's interval to 20 ms and starts it
(random mode, reverb included: the reverb's size and feedback are among the
randomized parameters), and plays for the minutes. The program plays through
the sound server when the bench runs without --jack (it is started without a
JACK server), so its stream is the engine's "Vornix" (the web view's stream,
of the older build, is "Playback Stream"). The sound server runs at debug
level and logs an "underrun of '<stream>'" line each time a stream runs dry
(what a player hears as a click); those are the counts, per stream. On JACK
the counts are the server's xrun lines, and those of them that name the
Vornix client as the late one.

Prints, per launch and minute: the underruns (or xruns), the resident memory
of the host and its child processes (web and network process; read every
10 s with bench/procfs.py), the host's threads (and how many are named
vornix-engine: the engine's control thread and the partition threads of the
convolvers it configures), what its malloc arenas hold (procfs.malloc_arenas)
and the load average; per launch: the totals and per minute, the memory
against a bare GTK 3 + WebKit window on about:blank read in the same run (5 s
after its load, host + web + network process), its growth after the first
minute, and the CPU of each of the host's threads (name, policy) that used at
least 0.5 % of a core, in the reverb phase and over the randomized play, and
of the host process in all. The sound server's figures also give the sink's
configured latency and pactl's buffer latency (medians of the 10 s readings).

Each launch takes minutes × 60 s plus --reverb-seconds plus about 15 s."""

import glob
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from harness import Vornix, listen_until  # noqa: E402
from bare_window import build_bare_window  # noqa: E402
from memory import bare_launch, measure  # noqa: E402
import jack_server  # noqa: E402
import procfs  # noqa: E402

SERVER_LOG = os.path.join(os.environ.get("VORNIX_TEST_ROOT", "/tmp"), "logs", "pulseaudio.log")
STREAMS = ("Vornix", "Playback Stream")  # the engine's stream, the web view's
UNDERRUN = re.compile(r"nderrun of '([^']*)'")
XRUN = re.compile(r"xrun", re.I)
BURN = "while True: pass"
SAMPLE_SECONDS = 10
CPU_FLOOR = 0.005  # threads below half a percent of a core are left out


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


def server_main_thread_realtime():
    """The newest sound server is the one tests/app/run.sh started."""
    servers = subprocess.run(["pgrep", "-n", "-x", "pulseaudio"], capture_output=True, text=True).stdout.split()
    assert servers, "no sound server"
    subprocess.run(["chrt", "-r", "-p", "10", servers[0]], check=True)


class ServerLog:
    """Counts, between two reads, the lines of a server's log matching a pattern
    (grouped by the pattern's first group, when it has one)."""

    def __init__(self, path, pattern):
        self.path, self.pattern = path, pattern
        self.offset = os.path.getsize(path)

    def counts(self):
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            data = log.read()
        self.offset += len(data)
        text = data.decode(errors="replace")
        counts = {}
        for line in text.splitlines():
            match = self.pattern.search(line)
            if match:
                key = match.group(1) if match.groups() else ("Vornix" if "Vornix" in line else "")
                counts[key] = counts.get(key, 0) + 1
        return counts


def stream_figures():
    sinks = subprocess.run(["pactl", "list", "sinks"], capture_output=True, text=True).stdout
    configured = re.search(r"Name: vsink.*?configured (\d+) usec", sinks, re.S)
    inputs = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    buffer = re.search(r"Buffer Latency: (\d+) usec", inputs)
    return (int(configured.group(1)) / 1000 if configured else None,
            int(buffer.group(1)) / 1000 if buffer else None)


class ThreadClock:
    """CPU of each of a process's threads between start and read, in % of a core."""

    def __init__(self, pid):
        self.pid = pid
        self.began = time.monotonic()
        self.ticks = {tid: ticks for tid, _, _, ticks in procfs.threads(pid)}
        self.process_ticks = procfs.cpu_ticks([pid])

    def process_share(self):
        """The host process in all, threads that ended meanwhile included."""
        seconds = time.monotonic() - self.began
        return (procfs.cpu_ticks([self.pid]) - self.process_ticks) / os.sysconf("SC_CLK_TCK") / seconds

    def shares(self):
        seconds = time.monotonic() - self.began
        hz = os.sysconf("SC_CLK_TCK")
        found = []
        for tid, name, policy, ticks in procfs.threads(self.pid):
            share = (ticks - self.ticks.get(tid, 0)) / hz / seconds
            if share >= CPU_FLOOR:
                found.append((share, tid, name, policy))
        return sorted(found, reverse=True)


def print_threads(title, shares, process_share):
    print(f"  CPU of the host's threads, {title} (at least {CPU_FLOOR:.1%} of a core; load {procfs.load_average()}); "
          f"the host process in all, threads that ended meanwhile included: {process_share:.1%}", flush=True)
    for share, tid, name, policy in shares:
        print(f"    {name} ({tid}, {policy}): {share:.1%}", flush=True)


def play(binary, minutes, jack, log, reverb_seconds, environment=None):
    saved = dict(os.environ)
    os.environ.update(environment or {})
    try:
        app = Vornix(binary, jack=jack).start()
    finally:
        os.environ.clear()
        os.environ.update(saved)
    try:
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc")
        if not jack:
            listen_until(lambda rec: not rec.is_silent(), timeout=10)
        app.press(app.control("reverbToggle"))
        if reverb_seconds > 0:
            app.set_value(app.control("reverbSize"), 5)
            time.sleep(2)
            clock = ThreadClock(app.pid)
            time.sleep(reverb_seconds)
            print_threads(f"{reverb_seconds:g} s of the oscillator through the 5 s reverb", clock.shares(),
                          clock.process_share())
        if "--reverb-excluded" in sys.argv:
            app.press(app.control("reverbRandomToggle"))
            app.wait_name(app.control("reverbRandomToggle"), "Include Reverb in Random")
        app.set_value(app.control("randomInterval"), 0.02)
        app.press(app.control("randomizeToggle"))
        time.sleep(2)
        log.counts()  # from here on
        clock = ThreadClock(app.pid)
        began = time.monotonic()
        per_minute, memory, configured, buffers = [], [], [], []
        for minute in range(int(minutes * 6 + 0.5)):
            time.sleep(max(0.0, began + (minute + 1) * SAMPLE_SECONDS - time.monotonic()))
            figures = measure(app.pid)
            memory.append((time.monotonic() - began, figures["total"]["rss"],
                           {role: f["rss"] for role, f in figures.items() if role != "total"}))
            if not jack:
                sink, buffer = stream_figures()
                if sink is not None:
                    configured.append(sink)
                if buffer is not None:
                    buffers.append(buffer)
            if (minute + 1) % 6 == 0 or minute + 1 == int(minutes * 6 + 0.5):
                per_minute.append(log.counts())
                threads = procfs.threads(app.pid)
                arenas, arena_kib = procfs.malloc_arenas(app.pid)
                print(f"  minute {len(per_minute)}: {describe(per_minute[-1], jack)}; resident {memory[-1][1]:.0f} MiB ("
                      f"{roles(memory[-1][2])}); the host's threads {len(threads)} ("
                      f"{sum(1 for t in threads if t[1] == 'vornix-engine')} named vornix-engine), "
                      f"{arenas} malloc arenas holding {arena_kib / 1024:.0f} MiB; "
                      f"load {procfs.load_average()}", flush=True)
        played = time.monotonic() - began
        threads, process_share = clock.shares(), clock.process_share()
        decisions = [line for line in app.log().splitlines() if "later audio starts ask for" in line]
    finally:
        app.stop()
    return {"per_minute": per_minute, "played": played, "memory": memory, "threads": threads,
            "process_share": process_share,
            "configured": statistics.median(configured) if configured else None,
            "buffer": statistics.median(buffers) if buffers else None, "decisions": decisions}


def roles(by_role):
    return ", ".join(f"{role} {mib:.0f}" for role, mib in sorted(by_role.items()))


def total(counts_list):
    summed = {}
    for counts in counts_list:
        for key, count in counts.items():
            summed[key] = summed.get(key, 0) + count
    return summed


def describe(counts, jack):
    if jack:
        return f"{sum(counts.values())} xruns ({counts.get('Vornix', 0)} naming the Vornix client)"
    known = [f"{counts.get(stream, 0)} of '{stream}'" for stream in STREAMS]
    others = sum(count for stream, count in counts.items() if stream not in STREAMS)
    return "underruns " + ", ".join(known) + (f", {others} of other streams" if others else "")


def report(title, minutes, result, jack, bare):
    counts = total(result["per_minute"])
    played_minutes = result["played"] / 60
    if jack:
        count = sum(counts.values())
        headline = f"{count} xruns counted by the JACK server ({count / played_minutes:.2f}/min)"
    else:
        headline = ", ".join(f"'{s}': {counts.get(s, 0)} underruns ({counts.get(s, 0) / played_minutes:.2f}/min)"
                             for s in STREAMS)
    print(f"{title}: {minutes:g} min with the randomizer at 20 ms: {headline}", flush=True)
    if not jack:
        sink, buffer = result["configured"], result["buffer"]
        print(f"  sink configured latency {'?' if sink is None else f'{sink:.1f}'} ms, pactl buffer latency median "
              f"{'?' if buffer is None else f'{buffer:.1f}'} ms", flush=True)
    memory = result["memory"]
    if memory:
        first = [entry for entry in memory if entry[0] <= 60]
        after = (first[-1] if first else memory[0])[1]
        last, peak = memory[-1][1], max(entry[1] for entry in memory)
        print(f"  resident, host + web + network process: at 10 s {memory[0][1]:.0f} MiB ({roles(memory[0][2])}), "
              f"at 1 min {after:.0f}, at the end {last:.0f} ({roles(memory[-1][2])}), peak {peak:.0f}; "
              f"after the first minute {last - after:+.0f} MiB (peak {peak - after:+.0f})"
              + (f"; bare window {bare:.0f} MiB, the end {last - bare:+.0f} MiB (peak {peak - bare:+.0f})"
                 if bare else ""), flush=True)
        print("  every 10 s: " + " ".join(f"{entry[1]:.0f}" for entry in memory), flush=True)
    print_threads(f"over the {minutes:g} min of randomized play", result["threads"], result["process_share"])
    for line in result["decisions"]:
        print(f"  host: {line}", flush=True)


def start_jack():
    """jackd -R on the dummy driver, 48 kHz, 256 frames; its log in the run's logs."""
    log_path = os.path.join(os.environ.get("VORNIX_TEST_ROOT", tempfile.gettempdir()), "logs",
                            f"jackd-underruns-{os.getpid()}.log")
    os.makedirs(os.path.dirname(log_path), exist_ok=True)
    with open(log_path, "w") as log:
        server, _ = jack_server.start(256, log)
    return server, log_path


def bare_window_mib():
    work = tempfile.mkdtemp(prefix="vornix-underruns-bare.")
    try:
        figures, _ = bare_launch(build_bare_window(work), work, None)
        return figures["total"]["rss"]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def option(name, default):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def main():
    valued = {"--old", "--reverb-seconds"}
    arguments = [a for i, a in enumerate(sys.argv[1:], 1)
                 if not a.startswith("--") and sys.argv[i - 1] not in valued]
    minutes = float(arguments[0]) if len(arguments) > 0 else 10
    launches = int(arguments[1]) if len(arguments) > 1 else 1
    burners = int(arguments[2]) if len(arguments) > 2 else 2
    jack = "--jack" in sys.argv
    reverb_seconds = float(option("--reverb-seconds", 60))
    old = option("--old", None)
    server_at_debug_level()
    if "--server-rt" in sys.argv:
        server_main_thread_realtime()
        print("the sound server's main thread runs at real-time priority (diagnostic)", flush=True)
    jackd = None
    if jack:
        jackd, jack_log = start_jack()
        print(f"JACK: jackd -R, dummy driver, 48 kHz, 256 frames ({os.environ['JACK_DEFAULT_SERVER']})", flush=True)
    # The bare window is not a JACK client: the JACK server's shared segment stays out of its figure.
    saved_server = os.environ.get("JACK_DEFAULT_SERVER")
    os.environ["JACK_DEFAULT_SERVER"] = "vornix-underruns-none"
    bare = bare_window_mib()
    if saved_server is not None:
        os.environ["JACK_DEFAULT_SERVER"] = saved_server
    print(f"bare window on about:blank, host + web + network process: {bare:.0f} MiB", flush=True)
    print(f"load average before: {procfs.load_average()}; {burners} busy processes beside the instrument; "
          f"{os.cpu_count()} cores", flush=True)
    load = [subprocess.Popen([sys.executable, "-c", BURN]) for _ in range(burners)]
    try:
        log = ServerLog(jack_log, XRUN) if jack else ServerLog(SERVER_LOG, UNDERRUN)
        for launch in range(1, launches + 1):
            result = play(None, minutes, jack, log, reverb_seconds)
            report(f"launch {launch} ({'JACK' if jack else 'sound server'})", minutes, result, jack, bare)
        if old:
            binary, _, old_minutes = old.partition(":")
            old_minutes = float(old_minutes or 2)
            buffer_ms = os.environ.get("VORNIX_LATENCY_MS", "20")
            print(f"{binary}, the web view's own sound path, on the sound server (VORNIX_LATENCY_MS={buffer_ms}):",
                  flush=True)
            result = play(binary, old_minutes, False, ServerLog(SERVER_LOG, UNDERRUN), 0,
                          {"VORNIX_LATENCY_MS": buffer_ms})
            report("the older build (sound server)", old_minutes, result, False, bare)
    finally:
        for process in load:
            process.terminate()
            process.wait()
        if jackd is not None:
            jack_server.stop(jackd)
    print(f"load average after: {procfs.load_average()}", flush=True)


if __name__ == "__main__":
    main()
