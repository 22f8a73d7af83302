# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's process: started in its own process group, ended by PID.

      app.process, app.pid                 the subprocess.Popen and its PID
      app.stop()                           end the program's process group by PID
                                           (also done for every program still
                                           running when the tests end, or get
                                           SIGTERM; run.sh ends any left over)
      app.wait_exit(timeout=15) -> int     the exit status; fails on timeout
      app.log() -> str                     the program's stdout and stderr so far
      app.criticals() -> list of str       GLib "-CRITICAL" lines in the log; stop()
                                           fails the test when there are any
      app.web_processes() -> set of int    PIDs of the program's live web processes
"""

import atexit
import os
import pathlib
import re
import signal
import subprocess
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[3]
# The first start on a fresh machine builds GStreamer's registry and the
# shader caches; later starts map the window within a second.
START_TIMEOUT = 60.0
# GLib's critical warnings ("(vornix:123): Gtk-CRITICAL **: …"): a broken
# assumption in the program's use of GTK, GDK, GLib or WebKit.
_CRITICAL = re.compile(r"^.*-CRITICAL \*\*.*$", re.MULTILINE)

# Programs started and not yet stopped, ended when the tests end however
# they end; run.sh also ends those listed in _PROGRAMS (one file per PID)
# should this process be killed outright.
_running = {}
_PROGRAMS = pathlib.Path(os.environ["VORNIX_TEST_ROOT"]) / "programs" if os.environ.get("VORNIX_TEST_ROOT") else None


def _stop_all():
    for program in list(_running.values()):
        program.stop()


def _on_terminate(signum, _frame):
    _stop_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


atexit.register(_stop_all)
signal.signal(signal.SIGTERM, _on_terminate)


def run(args, timeout=10, check=True):
    """Runs a short command to its end; its output as text."""
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=check)


class ProgramProcess:
    """The program's process, its log and its web processes."""

    _runs = 0

    def __init__(self, binary=None, args=(), remembered=False, jack=True):
        binary = binary or os.environ.get("VORNIX_BINARY") or "build/vornix"
        path = pathlib.Path(binary)
        self.binary = path if path.is_absolute() else REPO / path
        self.args = list(args)
        # The program brings back the settings of its last run; a test starts
        # from the starting values unless it asks for them.
        self.remembered = remembered
        # Without JACK (a server name no server has) the program plays
        # through the sound server, and its MIDI has the ALSA sequencer only.
        self.jack = jack
        self.process = None
        self._log_path = None
        self._criticals_told = False

    @property
    def pid(self):
        return self.process.pid

    def launch(self):
        """Starts the program, its output going to a log of its own."""
        if not self.remembered:
            state = pathlib.Path(os.environ.get("XDG_STATE_HOME") or pathlib.Path.home() / ".local/state")
            (state / "vornix" / "state.json").unlink(missing_ok=True)
        ProgramProcess._runs += 1
        self._criticals_told = False
        logs = pathlib.Path(os.environ.get("VORNIX_TEST_ROOT") or tempfile.gettempdir()) / "logs"
        logs.mkdir(parents=True, exist_ok=True)
        self._log_path = logs / f"vornix-{os.getpid()}-{ProgramProcess._runs}.log"
        with open(self._log_path, "wb") as log:
            environment = dict(os.environ)
            if not self.jack:
                environment["JACK_DEFAULT_SERVER"] = "vornix-test-no-server"
            self.process = subprocess.Popen(
                [str(self.binary), *self.args],
                env=environment,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                start_new_session=True,  # its own process group, ended by PID
            )
        _running[self.pid] = self
        if _PROGRAMS:
            _PROGRAMS.mkdir(exist_ok=True)
            (_PROGRAMS / str(self.pid)).touch()

    def web_processes(self):
        """PIDs of the program's live web processes."""
        rows = [line.split(None, 3) for line in run(["ps", "-e", "-o", "pid=,ppid=,stat=,comm="]).stdout.splitlines()]
        family, found, grew = {str(self.pid)}, set(), True
        while grew:
            grew = False
            for pid, parent, stat, name in rows:
                if pid not in family and parent in family:
                    family.add(pid)
                    grew = True
                    if name.startswith("WebKitWebProces") and not stat.startswith("Z"):
                        found.add(int(pid))
        return found

    def _check_running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"vornix exited with status {self.process.returncode}:\n{self.log()}")

    def stop(self):
        """Ends the program's process group (the web processes with it)."""
        if self.process is None:
            return
        pgid = self.process.pid
        for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
            try:
                os.killpg(pgid, sig)
            except ProcessLookupError:
                break
            try:
                self.process.wait(wait)
            except subprocess.TimeoutExpired:
                continue
            # The host is gone; its helpers may still be ending.
            try:
                os.killpg(pgid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            break
        self.process.wait(5)
        _running.pop(self.pid, None)
        if _PROGRAMS:
            (_PROGRAMS / str(self.pid)).unlink(missing_ok=True)
        # Told once, by the first stop (the test's cleanup).
        if self._criticals_told:
            return
        self._criticals_told = True
        if found := self.criticals():
            raise AssertionError("vornix printed critical warnings on standard error:\n" + "\n".join(found[:10]))

    def criticals(self):
        """GLib's critical warnings in the program's output so far."""
        return _CRITICAL.findall(self.log())

    def wait_exit(self, timeout=15):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"vornix still running {timeout:g}s later") from None

    def log(self):
        try:
            return self._log_path.read_text(errors="replace")
        except (OSError, AttributeError):
            return ""
