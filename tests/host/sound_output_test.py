# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound output against real servers, each private to the test: a JACK
server with the dummy driver under a server name of its own, and PulseAudio
with a null sink in a private runtime directory. The output plays a 440 Hz
sine (tools/output_probe); the tests check where it appears, record it, kill
the server and start it again, and check that the output comes back within
2 s of the server answering, having gone on rendering silence meanwhile.

    python3 tests/host/sound_output_test.py PROBE [unittest arguments]
"""

import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy

PROBE = None  # the output_probe binary, from the command line
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TONE = 440.0


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def dominant_frequency(samples, rate):
    samples = samples - numpy.mean(samples)
    spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples))))
    peak = int(numpy.argmax(spectrum[1:])) + 1
    return peak * rate / (2 * (len(spectrum) - 1))


class Probe:
    """output_probe in the background; its status lines, stamped on arrival."""

    def __init__(self, env, *args):
        self.started = time.monotonic()
        self.process = subprocess.Popen([PROBE, "--seconds", "120", *args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        self.summary = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))

    def expect_line(self, matches, timeout, what):
        """Waits for a line for which matches(words) holds; returns (time, words)."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no {what} within {timeout} s")
            try:
                when, line = self.lines.get(timeout=remaining)
            except queue.Empty:
                continue
            words = line.split(" ", 4)
            if matches(words):
                return when, words

    def expect_status(self, phase, backend, timeout):
        """Waits for the status line with this phase and backend; returns (time, text)."""
        when, words = self.expect_line(lambda words: words[0] == "status" and words[2:4] == [phase, backend],
                                       timeout, f"status {phase} {backend}")
        return when, words[4] if len(words) > 4 else ""

    def stop(self):
        """Stops the probe; its summary as a dict, with the seconds it ran."""
        elapsed = time.monotonic() - self.started
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=20)
        time.sleep(0.2)
        while not self.lines.empty():
            _, line = self.lines.get()
            if line.startswith("summary "):
                self.summary = dict(item.split("=") for item in line.split()[1:])
        assert self.summary, "the probe printed no summary"
        self.summary["seconds"] = elapsed
        return self.summary

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class PrivateJack:
    """jackd -d dummy under a server name taken from a small pool (JACK keeps
    at most eight server names machine-wide, and frees a dead server's entry
    only when one of the same name starts again)."""

    def __init__(self):
        self.env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1", JACK_NO_START_SERVER="1")
        self.process = None
        for slot in range(1, 5):
            self.env["JACK_DEFAULT_SERVER"] = f"vornix-output-{slot}"
            if not self.answers():
                break
        else:
            raise unittest.SkipTest("every private JACK server name is taken")

    def answers(self):
        return subprocess.run(["jack_lsp"], env=self.env, capture_output=True).returncode == 0

    def start(self, rate=48000):
        self.process = subprocess.Popen(
            ["jackd", "--no-realtime", "--name", self.env["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", str(rate), "-p",
             "256"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        assert wait_until(self.answers, 20), "jackd did not start"
        return time.monotonic()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        assert wait_until(lambda: not self.answers(), 10), "jackd did not go away"


class PrivatePulse:
    """PulseAudio with the null sink vsink (tests/app/sound_server.sh) in a
    private runtime directory."""

    def __init__(self, root):
        runtime = os.path.join(root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=root, JACK_DEFAULT_SERVER="vornix-output-none",
                        JACK_NO_START_SERVER="1")
        for name in ("PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.process = None

    def answers(self):
        return subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0

    def start(self):
        self.process = subprocess.Popen([os.path.join(REPO, "tests", "app", "sound_server.sh")], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        assert wait_until(self.answers, 30), "PulseAudio did not start"
        return time.monotonic()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        assert wait_until(lambda: not self.answers(), 10), "PulseAudio did not go away"

    def record(self, seconds, rate=48000):
        """The null sink's monitor: left channel, floats."""
        wanted = int(seconds * rate) * 8
        with subprocess.Popen(["parec", "-d", "vsink.monitor", "--format=float32le", f"--rate={rate}",
                               "--channels=2", "--raw", "--latency-msec=20"], env=self.env,
                              stdout=subprocess.PIPE) as parec:
            data = b""
            while len(data) < wanted:
                chunk = parec.stdout.read(wanted - len(data))
                if not chunk:
                    break
                data += chunk
            parec.terminate()
        return numpy.frombuffer(data, dtype="<f4")[0::2]


class OutputTest(unittest.TestCase):
    def assert_tone(self, samples, rate):
        self.assertGreater(len(samples), rate // 4)
        rms = float(numpy.sqrt(numpy.mean(numpy.square(samples))))
        self.assertGreater(rms, 0.25, "the tone is missing or too quiet")  # a 0.5 sine: 0.35
        self.assertAlmostEqual(dominant_frequency(samples, rate), TONE, delta=3)

    def assert_true_length(self, summary):
        """Every second the probe ran was rendered, outage included (less the
        start-up before the first backend answered)."""
        frames, rate = int(summary["frames"]), float(summary["rate"])
        self.assertGreater(frames, (summary["seconds"] - 1.0) * rate, summary)
        self.assertLess(frames, (summary["seconds"] + 0.5) * rate, summary)


class JackOutputTest(OutputTest):
    def setUp(self):
        import jack  # Debian python3-jack-client
        self.jack = jack
        self.server = PrivateJack()
        self.server.start()
        os.environ["JACK_DEFAULT_SERVER"] = self.server.env["JACK_DEFAULT_SERVER"]
        self.probe = None

    def tearDown(self):
        if self.probe:
            self.probe.kill()
        self.server.kill()

    def client(self):
        return self.jack.Client("output-test", no_start_server=True)

    def check_ports_and_tone(self):
        client = self.client()  # (as a context manager it would be active at once)
        try:
            names = [port.name for port in client.get_ports("Vornix:")]
            self.assertEqual(names, ["Vornix:out_L", "Vornix:out_R"])
            for port, playback in (("Vornix:out_L", "system:playback_1"), ("Vornix:out_R", "system:playback_2")):
                self.assertEqual([p.name for p in client.get_all_connections(port)], [playback])
            rate = client.samplerate
            wanted = rate // 2
            recorded = numpy.zeros((2, wanted), dtype=numpy.float32)
            filled = [0]
            inputs = [client.inports.register("in_L"), client.inports.register("in_R")]

            @client.set_process_callback
            def process(frames):
                at = filled[0]
                take = min(frames, wanted - at)
                if take > 0:
                    for channel, port in enumerate(inputs):
                        recorded[channel, at:at + take] = port.get_array()[:take]
                    filled[0] = at + take

            client.activate()
            client.connect("Vornix:out_L", "output-test:in_L")
            client.connect("Vornix:out_R", "output-test:in_R")
            filled[0] = 0  # from here on, connected
            self.assertTrue(wait_until(lambda: filled[0] >= wanted, 10), "recorded too little")
            client.deactivate()
        finally:
            client.close()
        for channel in recorded:
            self.assert_tone(channel, rate)

    def test_ports_tone_and_return_after_the_server_died(self):
        self.probe = Probe(self.server.env, "--backends", "jack")
        self.probe.expect_status("playing", "jack", 10)
        self.check_ports_and_tone()

        self.server.kill()
        _, text = self.probe.expect_status("lost", "jack", 5)
        self.assertEqual(text, "No sound output (the JACK server went away)")
        time.sleep(1.0)  # an outage the take has to fill with silence
        # Back at another rate: the source is prepared for it (no resampling).
        answered = self.server.start(rate=44100)
        back, _ = self.probe.expect_status("playing", "jack", 10)
        self.assertLess(back - answered, 2.0, "the ports came back too late")
        self.check_ports_and_tone()
        # A new period size while playing is followed without a restart.
        subprocess.run(["jack_bufsize", "1024"], env=self.server.env, capture_output=True, check=True)
        time.sleep(0.5)
        self.check_ports_and_tone()
        summary = self.probe.stop()
        self.assertEqual((summary["rate"], summary["prepared"], summary["period"]), ("44100", "2", "1024"))
        # Every second rendered, outage included, at 48 kHz before and 44.1 kHz after.
        frames = int(summary["frames"])
        self.assertGreater(frames, (summary["seconds"] - 1.0) * 44100, summary)
        self.assertLess(frames, (summary["seconds"] + 0.5) * 48000, summary)
        self.assertEqual(subprocess.run(["jack_lsp"], env=self.server.env, capture_output=True, text=True).stdout
                         .count("Vornix:"), 0, "the ports outlived the output")

    def test_threads_sharing_the_client_are_all_answered(self):
        # The MIDI ports share the output's client and make their requests
        # from another thread; two threads asking at once must not mix up the
        # answers (they then both waited for good, and the window with them).
        self.probe = Probe(self.server.env, "--backends", "jack", "--churn", "300")
        self.probe.expect_status("playing", "jack", 10)
        _, words = self.probe.expect_line(lambda words: words[0] == "churned", 30, "end of the churn")
        self.assertEqual(words[2], "600")
        self.check_ports_and_tone()
        self.probe.stop()


class SoundServerOutputTest(OutputTest):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vornix-output-")
        self.server = PrivatePulse(self.root)
        self.server.start()
        self.probe = None

    def tearDown(self):
        if self.probe:
            self.probe.kill()
        self.server.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def check_stream_and_tone(self):
        inputs = subprocess.run(["pactl", "list", "sink-inputs"], env=self.server.env, capture_output=True,
                                text=True).stdout
        self.assertIn('media.name = "Vornix"', inputs)
        self.assertIn('application.name = "Vornix"', inputs)
        self.assertIn("float32le 2ch 48000Hz", inputs)  # the sink's own rate: no resampling
        time.sleep(0.3)  # (the stream's first buffer on its way)
        self.assert_tone(self.server.record(1.0)[4800:], 48000)

    def test_stream_tone_and_return_after_the_server_died(self):
        self.probe = Probe(self.server.env, "--backends", "server")
        self.probe.expect_status("playing", "server", 10)
        self.check_stream_and_tone()

        self.server.kill()
        _, text = self.probe.expect_status("lost", "server", 5)
        self.assertEqual(text, "No sound output (the sound server went away)")
        time.sleep(1.0)
        answered = self.server.start()
        back, _ = self.probe.expect_status("playing", "server", 10)
        self.assertLess(back - answered, 2.0, "the stream came back too late")
        self.check_stream_and_tone()
        # (No length check here: while the stream plays, the server's pace is
        # the output's, and a busy server that lets it run dry takes fewer
        # frames than the clock says. The silent pace is checked below.)

    def test_nothing_to_play_through_runs_silent(self):
        self.server.kill()
        self.probe = Probe(self.server.env, "--backends", "server")
        _, text = self.probe.expect_status("missing", "none", 5)
        self.assertEqual(text, "No sound output")
        time.sleep(1.5)
        self.assert_true_length(self.probe.stop())


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
