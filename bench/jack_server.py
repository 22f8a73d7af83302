# SPDX-License-Identifier: GPL-3.0-or-later
"""A JACK server of a bench's own: jackd on the dummy driver at 48 kHz.

      start(period, log, env=None, realtime=True) -> (Popen, name)
                                           starts it under a free name of the
                                           pool, its output to the file log;
                                           sets JACK_DEFAULT_SERVER in env
                                           (os.environ when None); waits until
                                           it answers
      stop(server)                         ends its process group by PID

JACK keeps at most eight servers in a machine-wide registry and frees a dead
server's entry only when one of the same name starts, so the names come from
a small pool (vornix-bench-1 to -4) instead of being unique. Where the
registry is full of dead servers' entries, VORNIX_BENCH_JACK_SERVER names
the one server name to use instead (a dead server's, which reclaims its
entry; a clean stop frees it again)."""

import os
import signal
import subprocess
import time

POOL = [f"vornix-bench-{slot}" for slot in range(1, 5)]


def _answers(env):
    return subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0


def start(period, log, env=None, realtime=True):
    env = os.environ if env is None else env
    env["JACK_NO_AUDIO_RESERVATION"] = "1"
    env["JACK_NO_START_SERVER"] = "1"
    forced = os.environ.get("VORNIX_BENCH_JACK_SERVER")
    for name in [forced] if forced else POOL:
        env["JACK_DEFAULT_SERVER"] = name
        if not _answers(env):
            break
    else:
        raise AssertionError("every JACK server name of the pool is taken")
    server = subprocess.Popen(["jackd", "--realtime" if realtime else "--no-realtime", "--name", name, "-d", "dummy",
                               "-r", "48000", "-p", str(period)], env=env, stdout=log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    deadline = time.monotonic() + 20
    while not _answers(env):
        if server.poll() is not None or time.monotonic() > deadline:
            stop(server)
            raise AssertionError(f"the JACK server {name} did not start (a full registry says \"Too many servers "
                                 f"already active\": see VORNIX_BENCH_JACK_SERVER above)")
        time.sleep(0.1)
    return server, name


def stop(server):
    try:
        os.killpg(server.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    server.wait(20)
