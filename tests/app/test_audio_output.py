# SPDX-License-Identifier: GPL-3.0-or-later
"""The instrument's playback stream at the sound server: its buffer, the
priority of the threads that feed it, and the fall-back to a longer buffer
when the machine cannot keep up."""

import os
import pathlib
import re
import signal
import subprocess
import time
import unittest

from harness import Vornix, listen_until, wait_until

STATE_FILE = pathlib.Path(os.environ.get("XDG_STATE_HOME") or pathlib.Path.home() / ".local/state") \
    / "vornix" / "audio-latency"


def sink_configured_latency_ms():
    """The latency vsink runs at: what its most demanding stream asked for."""
    out = subprocess.run(["pactl", "list", "sinks"], capture_output=True, text=True, check=True).stdout
    block = out.split("Name: vsink", 1)[1]
    return int(re.search(r"configured (\d+) usec", block).group(1)) / 1000


def thread_classes(pid):
    """{thread name: scheduling class} of a process."""
    out = subprocess.run(["ps", "-L", "-o", "cls=,comm=", "-p", str(pid)], capture_output=True, text=True).stdout
    return {line.split(None, 1)[1]: line.split(None, 1)[0] for line in out.splitlines() if line.strip()}


class AudioOutputTest(unittest.TestCase):
    def setUp(self):
        STATE_FILE.unlink(missing_ok=True)
        self.addCleanup(STATE_FILE.unlink, missing_ok=True)

    def start(self, **environment):
        saved = {name: os.environ.get(name) for name in environment}
        os.environ.update(environment)
        try:
            app = Vornix().start()
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
        self.addCleanup(app.stop)
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc")
        listen_until(lambda rec: not rec.is_silent(), timeout=10)
        return app

    def test_the_stream_asks_for_a_short_buffer_fed_by_real_time_threads(self):
        app = self.start()
        # A 10 ms buffer leaves the sink a quarter of it; the web view's own
        # 100 ms buffer would leave it 40 ms.
        self.assertLessEqual(sink_configured_latency_ms(), 3.0)
        (web,) = app.web_processes()
        classes = wait_until(lambda: (c := thread_classes(web)) and c.get("webaudioSrc:src") == "RR" and c,
                             5, 0.2, "the output threads to run real-time")
        for name in ("webaudioSrc:src", "threaded-ml"):
            self.assertEqual(classes.get(name), "RR", classes)

    def test_a_chosen_latency_is_kept(self):
        self.start(VORNIX_LATENCY_MS="40")
        # 40 ms with 10 ms periods: (40 - 2 × 10) / 2 ms for the sink.
        self.assertAlmostEqual(sink_configured_latency_ms(), 10.0, delta=0.5)

    def test_underruns_piling_up_raise_the_buffer_of_the_next_start(self):
        app = self.start()
        (web,) = app.web_processes()
        # A machine that cannot keep up, played hard: the web process is held
        # for 100 ms three times, and the sound server runs dry each time.
        for _ in range(3):
            os.kill(web, signal.SIGSTOP)
            time.sleep(0.1)
            os.kill(web, signal.SIGCONT)
            time.sleep(0.5)
        wait_until(lambda: STATE_FILE.exists(), 15, 0.2, "the host to keep a longer latency")
        self.assertEqual(STATE_FILE.read_text(), "latency-ms=20\n")
        self.assertIn("later audio starts ask for 20 ms", app.log())
        app.stop()

        # The next run asks for 20 ms: 5 ms periods, 5 ms for the sink.
        self.start()
        self.assertAlmostEqual(sink_configured_latency_ms(), 5.0, delta=0.5)


if __name__ == "__main__":
    unittest.main()
