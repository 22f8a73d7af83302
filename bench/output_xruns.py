# SPDX-License-Identifier: GPL-3.0-or-later
"""Xruns and underruns of the host's sound output over a few minutes on a
loaded machine, its latency, and the CPU of its thread. The output plays a
test source that does about a voice's work (build/output_probe --cost) into a
private server:

    /usr/bin/python3 bench/output_xruns.py jack   [minutes] [load] [--cost F]
    /usr/bin/python3 bench/output_xruns.py server [minutes] [load] [--cost F] [--server-rt] [--buffer-ms MS]
    ... [--voice]   the sound engine's voice with a 5 s reverb instead of the test source

jack: jackd with the dummy driver, real-time, 256 frames at 48 kHz; xruns as
the JACK server counts them (its log's xrun lines) and as it tells the client.
server: PulseAudio with a null sink at 48 kHz, the output's stream at a
20 ms buffer; underruns as the server counts them (its debug log's
"underrun of 'Vornix'" lines) and as it tells the client.
--buffer-ms: the stream's buffer (default 20). minutes: default 2; load: busy processes beside it (default 2, one per core on
the two-core build machines); --cost: the source's work as a fraction of real
time (default 0.05: a voice with its reverb, the engine's allowance);
--server-rt: the sound server's main thread at real-time priority too (a
diagnostic; its IO thread is real-time anyway). On jack the server first
runs alone for the same time under the same load, which gives the machine's
own floor of xruns (--no-floor skips it).

Prints the counts, per minute, the output's latency (period + buffer) in
frames and ms, and each of the output's threads' CPU in % of a core (the
rendering thread's share includes the source's own work)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import jack_server
import procfs

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PROBE = os.environ.get("VORNIX_OUTPUT_PROBE", os.path.join(REPO, "build", "output_probe"))
BURN = "while True: pass"


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def start_pulse(env, log, realtime_main):
    server = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disallow-exit", "--use-pid-file=no",
         "--log-target=stderr", "--log-level=debug", "--load=module-native-protocol-unix",
         "--load=module-null-sink sink_name=vsink rate=48000 channels=2", "--load=module-always-sink"],
        env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    assert wait_until(lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0, 30)
    if realtime_main:
        subprocess.run(["chrt", "-r", "-p", "10", str(server.pid)], check=True)
    return server


def main():
    options = sys.argv[1:]
    valued = {"--cost", "--buffer-ms"}  # options followed by a value
    arguments = [a for i, a in enumerate(options)
                 if not a.startswith("--") and (i == 0 or options[i - 1] not in valued)]
    kind = arguments[0] if arguments else "jack"
    minutes = float(arguments[1]) if len(arguments) > 1 else 2
    burners = int(arguments[2]) if len(arguments) > 2 else 2
    cost = float(options[options.index("--cost") + 1]) if "--cost" in options else 0.05
    buffer_ms = int(options[options.index("--buffer-ms") + 1]) if "--buffer-ms" in options else 20
    root = tempfile.mkdtemp(prefix="vornix-output-bench-")
    env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1", JACK_NO_START_SERVER="1")
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    env.update(XDG_RUNTIME_DIR=runtime, HOME=root)
    env.pop("PULSE_SERVER", None)
    log_path = os.path.join(root, "server.log")
    load = []
    with open(log_path, "w") as log:
        if kind == "jack":
            server, _ = jack_server.start(256, log, env)
            backends, pattern = "jack", re.compile(r"xrun|XRun", re.I)
        else:
            env["JACK_DEFAULT_SERVER"] = "vornix-bench-none"
            server = start_pulse(env, log, "--server-rt" in options)
            backends, pattern = "server", re.compile(r"nderrun of 'Vornix'")
        try:
            print(f"load average before: {procfs.load_average()}; {burners} busy processes; "
                  f"source: {'the engine voice' if '--voice' in options else f'cost {cost:.0%} of real time'}; {minutes:g} min on {kind}", flush=True)
            load = [subprocess.Popen([sys.executable, "-c", BURN]) for _ in range(burners)]
            floor = None
            if kind == "jack" and "--no-floor" not in options:
                # The machine's own floor: the server alone, same load, same time.
                time.sleep(minutes * 60)
                log.flush()
                with open(log_path, errors="replace") as alone:
                    floor = sum(1 for line in alone if pattern.search(line))
                print(f"floor measured: {floor} xrun lines from the server alone", flush=True)
            probe = subprocess.run([PROBE, "--seconds", str(minutes * 60), "--backends", backends, "--cost", str(cost),
                                    "--buffer-ms", str(buffer_ms), "--frames", "256",
                                    "--voice", "1" if "--voice" in options else "0"],
                                   env=env, capture_output=True, text=True, timeout=minutes * 60 + 60)
            loadavg = procfs.load_average()
        finally:
            for burner in load:
                burner.kill()
                burner.wait()
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=20)
    lines = probe.stdout.splitlines()
    summary = dict(item.split("=") for item in next(line for line in lines if line.startswith("summary")).split()[1:])
    with open(log_path, errors="replace") as log:
        matched = [line for line in log if pattern.search(line)]
    server_counted = len(matched) - (floor or 0)
    # JACK logs a late cycle of its own ("Process XRun") and, when a client
    # was the one late, a line naming it: the split says whose the xrun was.
    ours = sum(1 for line in matched if "Vornix" in line)
    if "--keep-log" in options:
        print(f"server log: {log_path}")
    else:
        shutil.rmtree(root, ignore_errors=True)
    seconds = minutes * 60
    rate = float(summary["rate"])
    period, buffer = int(summary["period"]), int(summary["buffer"])
    for line in lines:
        if line.startswith(("status", "xrun")):
            print("  " + line)
    print(f"{kind}: {server_counted} {'xruns' if kind == 'jack' else 'underruns'} counted by the server "
          f"({server_counted / minutes:.2f}/min), {summary['xruns']} told to the client; "
          f"load average after: {loadavg}")
    if kind == "jack":
        print(f"  of the server's lines, {ours} name the Vornix client as late")
    if floor is not None:
        print(f"floor: the JACK server alone, no client, same load and length: {floor} xruns ({floor / minutes:.2f}/min)")
    print(f"latency: period {period} + buffer {buffer} = {period + buffer} frames = "
          f"{(period + buffer) / rate * 1000:.1f} ms at {rate:.0f} Hz; rendered {int(summary['frames']) / rate:.1f} s "
          f"of {seconds:.0f} s; pump real-time: {summary['realtime']}")
    for line in lines:
        if line.startswith("thread"):
            _, tid, name, policy, cpu = line.split()
            share = float(cpu.split("=")[1]) / seconds
            if share >= 0.001:
                print(f"  thread {name} ({'SCHED_FIFO' if policy == 'policy=1' else policy}): {share:.1%} of a core")


if __name__ == "__main__":
    main()
