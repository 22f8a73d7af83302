# SPDX-License-Identifier: GPL-3.0-or-later
"""Sound: what the program plays, and the takes it writes. Samples are mono
floats in -1..1. The program plays through the JACK server when one runs
(its ports Vornix:out_L/out_R), else into PulseAudio's null sink "vsink";
a recording listens where it plays.

      record(seconds) -> Recording         record Vornix:out_L/out_R, else
                                           vsink.monitor with sox
      Recorder(seconds).start() ... .wait() -> Recording   in the background
      listen_until(predicate, timeout=10, chunk=0.5) -> Recording
                                           record chunks until predicate(rec)
      Recording: .samples, .rate, .seconds, .rms_db(), .peak(),
                 .dominant_frequency(low=20, high=20000) -> Hz
      SILENCE_DB                           below this level a recording is silence
      silent_stretches(recording, window=0.05) -> start times (s) of the
                                           windows of that length below SILENCE_DB
      read_take(path) -> Recording         a take's left channel (any format sox reads)
      soxi(flag, path) -> str              what soxi says, e.g. "-c" for the channels
"""

import os
import subprocess
import tempfile
import time
import wave

import numpy  # Debian python3-numpy, listed in scripts/setup.sh

SILENCE_DB = -60.0


class Recording:
    """Mono samples in -1..1 at rate samples per second."""

    def __init__(self, samples, rate):
        self.samples = samples
        self.rate = rate

    @property
    def seconds(self):
        return len(self.samples) / self.rate

    def rms_db(self):
        if len(self.samples) == 0:
            return -120.0
        rms = float(numpy.sqrt(numpy.mean(numpy.square(self.samples))))
        return max(-120.0, 20 * numpy.log10(rms)) if rms > 0 else -120.0

    def peak(self):
        return float(numpy.max(numpy.abs(self.samples))) if len(self.samples) else 0.0

    def is_silent(self):
        return self.rms_db() < SILENCE_DB

    def dominant_frequency(self, low=20.0, high=20000.0):
        """The strongest spectral component in [low, high] Hz, refined between bins."""
        samples = self.samples - numpy.mean(self.samples)
        size = 1 << int(numpy.ceil(numpy.log2(len(samples) * 4)))  # zero-padded: a finer grid
        spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples)), size))
        bin_hz = self.rate / size
        first, last = max(1, int(low / bin_hz)), min(len(spectrum) - 2, int(high / bin_hz) + 1)
        peak = first + int(numpy.argmax(spectrum[first:last + 1]))
        a, b, c = numpy.log(spectrum[peak - 1:peak + 2] + 1e-12)
        shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
        return float((peak + shift) * bin_hz)

    def __repr__(self):
        return f"<Recording {self.seconds:.2f}s at {self.rms_db():.1f} dBFS>"


def silent_stretches(recording, window=0.05):
    """Start times (s) of the consecutive windows of `window` seconds that are silence."""
    size = max(1, int(recording.rate * window))
    starts = range(0, len(recording.samples) - size + 1, size)
    return [round(start / recording.rate, 2) for start in starts
            if Recording(recording.samples[start:start + size], recording.rate).is_silent()]


def soxi(flag, path):
    """What `soxi flag` says about a sound file, e.g. "-c" for its channels."""
    return subprocess.run(["soxi", flag, str(path)], capture_output=True, text=True, check=True,
                          timeout=30).stdout.strip()


def read_take(path):
    """A take as sox reads it: the left channel as floats, and the rate."""
    raw = subprocess.run(["sox", str(path), "-t", "f32", "-e", "floating-point", "-"],
                         capture_output=True, check=True, timeout=60).stdout
    channels = int(soxi("-c", path))
    samples = numpy.frombuffer(raw, dtype="<f4").reshape(-1, channels)[:, 0].astype(numpy.float64)
    return Recording(samples, int(soxi("-r", path)))


def _read_wav(path):
    with wave.open(str(path), "rb") as wav:
        rate, channels, width = wav.getframerate(), wav.getnchannels(), wav.getsampwidth()
        frames = wav.readframes(wav.getnframes())
    assert width == 2, f"expected 16-bit samples, got {8 * width}-bit"
    samples = numpy.frombuffer(frames, dtype="<i2").astype(numpy.float64) / 32768.0
    return Recording(samples.reshape(-1, channels).mean(axis=1), rate)


JACK_PORTS = ("Vornix:out_L", "Vornix:out_R")


def _jack_plays():
    """Whether the program's JACK ports are there (a JACK server runs and it plays through it)."""
    if not os.environ.get("JACK_DEFAULT_SERVER"):
        return False
    try:
        ports = subprocess.run(["jack_lsp"], capture_output=True, text=True, timeout=10).stdout.split("\n")
    except (OSError, subprocess.TimeoutExpired):
        return False
    return all(port in ports for port in JACK_PORTS)


class _JackRecorder:
    """Records the program's JACK ports, their mean, from the JACK process cycle."""

    def __init__(self, seconds):
        import jack  # Debian python3-jack-client, as the MIDI flood uses

        self.seconds = seconds
        self._client = jack.Client(f"vornix-test-recorder-{os.getpid()}", no_start_server=True)
        self._ports = [self._client.inports.register(f"in_{side}") for side in "LR"]
        self._blocks = []
        self._wanted = int(seconds * self._client.samplerate)
        self._got = 0

        @self._client.set_process_callback
        def process(frames):
            if self._got >= self._wanted:
                return
            self._blocks.append((self._ports[0].get_array() + self._ports[1].get_array()) / 2)
            self._got += frames

    def start(self):
        self._client.activate()
        for source, port in zip(JACK_PORTS, self._ports):
            self._client.connect(source, port)
        # Counted from the connection on.
        self._blocks.clear()
        self._got = 0
        return self

    def wait(self):
        deadline = time.monotonic() + self.seconds + 15
        while self._got < self._wanted and time.monotonic() < deadline:
            time.sleep(0.02)
        rate = self._client.samplerate
        self._client.deactivate()
        self._client.close()
        assert self._got >= self._wanted, "the JACK recording did not finish"
        samples = numpy.concatenate(self._blocks)[:self._wanted].astype(numpy.float64)
        return Recording(samples, rate)


class Recorder:
    """Records what the program plays for a number of seconds in the background."""

    def __new__(cls, seconds, source="vsink.monitor", rate=48000):
        if source == "vsink.monitor" and _jack_plays():
            return _JackRecorder(seconds)
        return super().__new__(cls)

    def __init__(self, seconds, source="vsink.monitor", rate=48000):
        self.seconds = seconds
        self._file = tempfile.NamedTemporaryFile(suffix=".wav", delete=False)
        self._file.close()
        self._args = ["sox", "-q", "-t", "pulseaudio", source, "-r", str(rate), "-c", "1", "-b", "16",
                      "-e", "signed-integer", self._file.name, "trim", "0", f"{seconds:g}"]
        self._process = None

    def start(self):
        self._process = subprocess.Popen(self._args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return self

    def wait(self):
        try:
            _, error = self._process.communicate(timeout=self.seconds + 15)
            assert self._process.returncode == 0, f"sox failed: {error.decode(errors='replace')}"
            return _read_wav(self._file.name)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
            raise AssertionError("sox did not finish recording") from None
        finally:
            os.unlink(self._file.name)


def record(seconds):
    return Recorder(seconds).start().wait()


def listen_until(predicate, timeout=10, chunk=0.5):
    """Records chunks until predicate(recording) holds; returns that recording."""
    deadline = time.monotonic() + timeout
    while True:
        recording = record(chunk)
        if predicate(recording):
            return recording
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:g}s listening; last chunk {recording!r}")
