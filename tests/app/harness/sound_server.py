# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound server run.sh started (PulseAudio with the null sink vsink):
stopping it and starting it again, as a player's desktop does.

      stop_sound_server()                  kill the running server, by its PID,
                                           and wait until clients find none
      start_sound_server()                 start it again with the same settings
                                           (tests/app/sound_server.sh); waits
                                           until it answers
      sound_server_running() -> bool
Its PID is kept in $VORNIX_TEST_ROOT/sound-server.pid, where run.sh's cleanup
finds the server a test started.
"""

import os
import pathlib
import signal
import subprocess

from .processes import REPO
from .waiting import wait_until

_ROOT = pathlib.Path(os.environ.get("VORNIX_TEST_ROOT", "/nonexistent"))
_PID_FILE = _ROOT / "sound-server.pid"
_started = []  # the servers started here (kept, so that Python does not warn of them)


def sound_server_running():
    return subprocess.run(["pactl", "info"], capture_output=True, timeout=10).returncode == 0


def _pid():
    try:
        return int(_PID_FILE.read_text().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def stop_sound_server():
    """Kills the server outright (as a crash would) and waits for it to go."""
    pid = _pid()
    assert pid, f"no sound server PID in {_PID_FILE}"
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass

    def gone():
        # (run.sh's own server is its child and lingers as a zombie until reaped.)
        try:
            return pathlib.Path(f"/proc/{pid}/stat").read_text().split(") ", 1)[1].startswith("Z")
        except OSError:
            return True

    wait_until(gone, 10, 0.05, "the sound server to end")
    wait_until(lambda: not sound_server_running(), 10, 0.1, "clients to find no sound server")


def start_sound_server():
    """Starts the server with run.sh's settings, in a session of its own."""
    logs = _ROOT / "logs"
    logs.mkdir(parents=True, exist_ok=True)
    with open(logs / "pulseaudio-again.log", "ab") as log:
        server = subprocess.Popen([str(REPO / "tests/app/sound_server.sh")], stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    _started.append(server)
    _PID_FILE.write_text(f"{server.pid}\n")
    wait_until(sound_server_running, 30, 0.1, "the sound server to answer")
    subprocess.run(["pactl", "set-default-sink", "vsink"], capture_output=True, timeout=10)
