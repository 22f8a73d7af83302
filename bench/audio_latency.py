# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end sound latency of the real window, measured at the sound server.

    tests/app/run.sh --exec /usr/bin/python3 bench/audio_latency.py [what] [trials]

what: click, midi, knob, bare or all (default all: click, midi and knob);
trials: per measure, default 25.

Every figure is the time from a gesture until its sound reaches the null
sink "vsink", seen on the sink's monitor:
- click → sound: the mouse button is pressed for 30 ms and released over
  "Start Osc" (XTest, as a real pointer would; the pointer rests on the
  button beforehand), from the release until the first sample of the tone.
  The program is started without a JACK server, so it plays through the
  sound server (the host's engine, its stream "Vornix"; the older web-view
  build's stream is the web process's).
  The oscillator is stopped again between trials, and silence awaited.
- MIDI CC → sound: a JACK peer sends controller 18 (frequency) on channel 1,
  alternating between 427 Hz and 2026 Hz, until the tone's period changes.
  This bench runs its own real-time JACK server on the dummy driver with a
  64-frame period (1.3 ms), so the JACK cycle adds little; tests/app/run.sh's
  server uses 1024 frames (21.3 ms). The program, finding a JACK server,
  plays through it (its ports Vornix:out_L/out_R), so this measure listens
  there: a JACK client of the bench's reads the two ports in every cycle
  after the program's, and a sample's time is its place on JACK's frame
  clock (the start of the cycle that carried it, plus its place in the
  cycle), taken onto the monotonic clock. A real device would play it a
  period or two later (1.3 to 2.7 ms here). An older build, whose web view
  plays into the sound server whatever it finds, is heard at the sink's
  monitor as before (VORNIX_BINARY chooses the build). A change not heard
  within 2 s counts as not heard, and the tone is set again before the next
  trial.
- knob end → sound: the same, but each trial's change ends a knob turn: 40
  changes 5 ms apart (controller values 20 to 39, 647 to 1,250 Hz) come
  just before it, as a player's hand sends them. What the last position of
  a turned knob takes to be heard.
- bare: the same click on a bare page in a bare window (bench/bare_window.cpp,
  its sound through the web view's own output): the whole
  page is one button that starts a new oscillator and stops it again. What
  the web view and the sound path take by themselves, without the
  instrument's page.
- the sink's monitor is read by parec in 2 ms fragments; a sample's time is
  its position on the sink's clock, anchored at the earliest arrival seen, so
  the reader's own scheduling does not count. What reading the monitor still
  adds (and what the sink's own rendering block adds) is measured first as the
  floor: a minimal client (pacat, 2 ms buffer) writes a tone burst, and the
  time until it shows on the monitor is the floor. The instrument's figures
  are given with the floor taken off, and raw.

Also prints the playback stream's "Buffer Latency" and "Sink Latency" as
pactl lists them while the tone plays (median of 50 readings), the JACK
ports' playback latency range (jack_lsp -l) in the MIDI measures, and the
load average. Figures: median, 90th percentile and worst, in milliseconds."""

import ctypes
import ctypes.util
import math
import os
import re
import statistics
import subprocess
import sys
import threading
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from harness import Vornix, wait_until  # noqa: E402
from bare_window import build_bare_window  # noqa: E402
import jack_server  # noqa: E402
import procfs  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
RATE = 48000
FRAGMENT_FRAMES = 96  # 2 ms
ONSET_LEVEL = 0.02  # -34 dBFS; the tone plays at about -3 dBFS
LOW_CC, HIGH_CC = 13, 64  # controller 18 values: 427 Hz and 2026 Hz
# A knob turn before the measured change: controller 18 from 20 (647 Hz) up.
KNOB_STEPS, KNOB_STEP_S, KNOB_LOW_CC = 40, 0.005, 20


# -- the sink's monitor, with every sample placed on the clock ---------------

class SampleStore:
    """What a tap has heard so far, added from its reading thread: the count
    of frames and the samples themselves."""

    def __init__(self):
        self._lock = threading.Lock()
        self._chunks = []
        self._frames = 0

    def frames(self):
        with self._lock:
            return self._frames

    def samples(self, start, end):
        with self._lock:
            data = numpy.concatenate(self._chunks) if len(self._chunks) > 1 else self._chunks[0]
            self._chunks = [data]
        return data[int(start):int(end)]


class MonitorTap(SampleStore):
    """Reads vsink.monitor continuously; maps frame numbers to monotonic time."""

    def __init__(self):
        super().__init__()
        self._process = subprocess.Popen(
            ["parec", "--device=vsink.monitor", f"--rate={RATE}", "--channels=1", "--format=s16le",
             "--latency-msec=2", "--raw"], stdout=subprocess.PIPE, bufsize=0)
        self._arrivals = []  # (monotonic time, frames received so far)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        wait_until(lambda: self.frames() > RATE // 10, 10, 0.05, "the monitor to deliver sound")

    def _read(self):
        pending = b""
        while True:
            data = self._process.stdout.read(FRAGMENT_FRAMES * 2)
            now = time.monotonic()
            if not data:
                return
            pending += data
            usable = len(pending) - len(pending) % 2
            samples = numpy.frombuffer(pending[:usable], dtype="<i2").astype(numpy.float32) / 32768.0
            pending = pending[usable:]
            with self._lock:
                self._chunks.append(samples)
                self._frames += len(samples)
                self._arrivals.append((now, self._frames))

    def frame_at(self, when):
        """The frame number that the sink rendered at monotonic time `when`."""
        offset = self._offset(when)
        return int(round((when - offset) * RATE))

    def time_of(self, frame):
        return self._offset(None, frame) + frame / RATE

    def _offset(self, when=None, frame=None):
        # Data arrives late by the reader's scheduling, never early: the
        # earliest arrival in a window of a few seconds around the moment
        # anchors the sink's clock.
        with self._lock:
            arrivals = list(self._arrivals)
        if when is not None:
            near = [a for a in arrivals if abs(a[0] - when) < 3.0]
        else:
            near = [a for a in arrivals if abs(a[1] - frame) < 3 * RATE]
        near = near or arrivals
        return min(t - n / RATE for t, n in near)

    def wait_for_frame(self, frame, timeout=5):
        wait_until(lambda: self.frames() > frame, timeout, 0.005, "the monitor to reach a frame")

    def close(self):
        self._process.terminate()
        self._process.wait(5)


class JackTap(SampleStore):
    """Reads the program's JACK ports (their mean) in every JACK cycle; maps
    frame numbers to monotonic time through JACK's frame clock. The same
    reading interface as MonitorTap."""

    PORTS = ("Vornix:out_L", "Vornix:out_R")

    def __init__(self):
        import jack  # Debian python3-jack-client, as tests/app/harness/sound.py uses
        super().__init__()
        self._client = jack.Client(f"vornix-bench-tap-{os.getpid()}", no_start_server=True)
        self.rate = self._client.samplerate
        self._ports = [self._client.inports.register(f"in_{side}") for side in "LR"]
        # (frames received before the cycle, JACK frame time of its start, monotonic − JACK time)
        self._cycles = []

        @self._client.set_process_callback
        def process(_frames):
            now = time.monotonic()
            block = (self._ports[0].get_array() + self._ports[1].get_array()) / 2
            start = self._client.last_frame_time
            # The cycle's start on the monotonic clock: this callback runs a little after it.
            began = now - self._client.frames_since_cycle_start / self.rate
            with self._lock:
                self._cycles.append((self._frames, start, began - start / self.rate))
                self._chunks.append(block.copy())
                self._frames += len(block)

        self._client.activate()
        for source, port in zip(self.PORTS, self._ports):
            self._client.connect(source, port)
        wait_until(lambda: self.frames() > self.rate // 10, 10, 0.05, "the JACK ports to deliver sound")

    def time_of(self, frame):
        """When JACK's frame clock stood at the frame, on the monotonic clock: the
        cycles come late by the scheduling of this client's callback, never early,
        so the earliest of those within a few seconds anchors the clock."""
        with self._lock:
            cycles = list(self._cycles)
        index = max(0, int(numpy.searchsorted([c[0] for c in cycles], frame, side="right")) - 1)
        received, start, _ = cycles[index]
        jack_frame = start + (frame - received)
        offset = min(c[2] for c in cycles if abs(c[1] - jack_frame) < 3 * self.rate)
        return offset + jack_frame / self.rate

    def latency_range(self):
        out = subprocess.run(["jack_lsp", "-l", "Vornix:out_"], capture_output=True, text=True).stdout
        return " ".join(line.strip() for line in out.splitlines() if "latency" in line)

    def close(self):
        self._client.deactivate()
        self._client.close()

def jack_ports_present(timeout=10):
    """Whether the program's JACK ports appear (within timeout seconds of its start)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ports = subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout.splitlines()
        if all(port in ports for port in JackTap.PORTS):
            return True
        time.sleep(0.2)
    return False


def first_loud_frame(tap, since_frame, timeout=2.0):
    """The first frame at or after since_frame louder than ONSET_LEVEL, or None."""
    deadline = time.monotonic() + timeout
    checked = since_frame
    while time.monotonic() < deadline:
        end = tap.frames()
        if end > checked:
            block = tap.samples(checked, end)
            loud = numpy.nonzero(numpy.abs(block) > ONSET_LEVEL)[0]
            if len(loud):
                return checked + int(loud[0])
            checked = end
        time.sleep(0.002)
    return None


def wait_silence(tap, seconds=0.2, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        end = tap.frames()
        block = tap.samples(max(0, end - int(seconds * RATE)), end)
        if len(block) and numpy.max(numpy.abs(block)) < ONSET_LEVEL / 4:
            return True
        time.sleep(0.05)
    return False


# -- gestures ---------------------------------------------------------------------

class Pointer:
    """Real pointer input through XTest."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(None)
        assert self.display, "cannot open the X display"

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x.XFlush(self.display)

    def press(self):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x.XFlush(self.display)

    def release(self):
        """Releases the button; returns the moment it went out."""
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        when = time.monotonic()
        self.x.XFlush(self.display)
        return when


def centre_of(acc):
    """The control's centre on the screen, once focusing it has scrolled it into view."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    Atspi.Component.grab_focus(acc)
    time.sleep(0.5)
    box = Atspi.Component.get_extents(acc, Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


# -- figures --------------------------------------------------------------------

def summary(values):
    values = sorted(values)
    if not values:
        return "no trials"
    p90 = values[min(len(values) - 1, math.ceil(0.9 * len(values)) - 1)]
    return f"median {statistics.median(values):6.1f}   p90 {p90:6.1f}   worst {values[-1]:6.1f}   ({len(values)} trials)"


def stream_latencies():
    out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    found = {}
    for block in out.split("Sink Input #")[1:]:
        # The host's engine ("Vornix") or, in the older build, the web process.
        if 'media.name = "Vornix"' not in block and "WebKitWebProcess" not in block:
            continue
        buffer = re.search(r"Buffer Latency: (\d+) usec", block)
        sink = re.search(r"Sink Latency: (\d+) usec", block)
        if buffer and sink:
            found = {"buffer": int(buffer.group(1)) / 1000, "sink": int(sink.group(1)) / 1000}
    return found


# -- the measures ----------------------------------------------------------------

def measure_floor(tap, trials):
    player = subprocess.Popen(["pacat", "--playback", "--device=vsink", f"--rate={RATE}", "--channels=1",
                               "--format=s16le", "--latency-msec=2", "--raw"], stdin=subprocess.PIPE, bufsize=0)
    burst = (0.5 * 32767 * numpy.sin(2 * numpy.pi * 1000 * numpy.arange(RATE // 20) / RATE)).astype("<i2").tobytes()
    delays = []
    try:
        time.sleep(0.5)
        for _ in range(trials):
            wait_silence(tap)
            since = tap.frames()
            sent = time.monotonic()
            player.stdin.write(burst)
            onset = first_loud_frame(tap, since)
            if onset is not None:
                delays.append((tap.time_of(onset) - sent) * 1000)
            time.sleep(0.1)
    finally:
        player.stdin.close()
        player.wait(5)
    return delays


def quiet_tone(app):
    """A plain sine without modulation, drive, filtering or reverb."""
    for control, value in (("modDepth", 0), ("lfoAmp", 0), ("distortion", 0), ("filterCutoff", 20000)):
        app.set_value(app.control(control), value)


def measure_click(app, tap, trials):
    osc = app.control("oscToggle")
    pointer = Pointer()
    x, y = centre_of(osc)
    delays, latencies = [], []
    # The first start also creates the sound server stream; timed apart.
    first = None
    # The pointer rests on the button before each click, as a player's does:
    # the web view hands the page one pointer event at a time, each after the
    # page took the one before, so a move just before the press would hold
    # the press and the release back by a turn of the page each.
    pointer.move(x, y)
    for trial in range(trials + 1):
        assert wait_silence(tap), "no silence before the click"
        time.sleep(0.3)
        pointer.press()
        time.sleep(0.03)
        since = tap.frames()
        released = pointer.release()
        onset = first_loud_frame(tap, since)
        if onset is not None:
            delay = (tap.time_of(onset) - released) * 1000
            if trial == 0:
                first = delay
            else:
                delays.append(delay)
        app.wait_name(osc, "Stop Osc")
        if trial == 0:
            time.sleep(1.0)
            for _ in range(50):
                latencies.append(stream_latencies())
                time.sleep(0.02)
        time.sleep(0.2)
        app.press(osc)
        app.wait_name(osc, "Start Osc")
    return first, delays, latencies


BARE_PAGE = """<!doctype html><html><body style="margin:0">
<button id="b" style="width:100vw;height:100vh">Start</button><script>
const ctx = new AudioContext();
let osc = null;
document.getElementById('b').addEventListener('click', () => {
  if (osc) { osc.stop(); osc = null; return; }
  ctx.resume();
  osc = ctx.createOscillator();
  osc.connect(ctx.destination);
  osc.start();
});
</script></body></html>"""


def measure_bare_click(trials):
    """Click → sound on a one-button page in a bare window."""
    import tempfile
    work = tempfile.mkdtemp(prefix="vornix-latency.")
    helper = build_bare_window(work)
    with open(os.path.join(work, "page.html"), "w") as page:
        page.write(BARE_PAGE)
    window = subprocess.Popen([helper, "bench://files/page.html", "--serve", work],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    tap = MonitorTap()
    pointer = Pointer()
    delays = []
    try:
        assert window.stdout.readline().startswith("load "), "the bare page did not load"
        time.sleep(1.0)
        pointer.move(400, 300)
        for trial in range(2 * trials + 2):
            starting = trial % 2 == 0
            if starting:
                assert wait_silence(tap), "no silence before the click"
            pointer.press()
            time.sleep(0.03)
            since = tap.frames()
            released = pointer.release()
            if starting:
                onset = first_loud_frame(tap, since)
                if onset is not None and trial > 0:  # the first start also creates the stream
                    delays.append((tap.time_of(onset) - released) * 1000)
            time.sleep(0.3)
    finally:
        tap.close()
        window.terminate()
        window.wait(10)
        subprocess.run(["rm", "-rf", work])
    return delays


def crossings(block):
    """Rising zero crossings (fractional frame positions) of a block."""
    signs = block >= 0
    rising = numpy.nonzero(~signs[:-1] & signs[1:])[0]
    a, b = block[rising], block[rising + 1]
    return rising + a / (a - b)


def change_frame(tap, since, new_period, timeout=2.0):
    """The frame where the tone's period becomes new_period (in frames)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        end = tap.frames()
        block = tap.samples(since, end)
        ups = crossings(block)
        periods = numpy.diff(ups)
        for i in range(len(periods) - 2):
            if all(abs(periods[i + j] - new_period) < 0.15 * new_period for j in range(3)):
                return since + ups[i]
        time.sleep(0.01)
    return None


def measure_midi(trials, knob=False):
    import rtmidi
    previous = os.environ.get("JACK_DEFAULT_SERVER")
    # Real-time, as JACK runs for a player: a JACK cycle that comes late may drop the events in it.
    jack, _ = jack_server.start(64, subprocess.DEVNULL)
    try:
        keys = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name="benchkeys")
        keys.open_virtual_port("out")
        with Vornix() as app:
            quiet_tone(app)
            # The host's engine plays through the JACK server it found; an older
            # build's web view plays into the sound server whatever it finds.
            tap = JackTap() if jack_ports_present() else MonitorTap()
            heard_at_jack = isinstance(tap, JackTap)
            try:
                keys.send_message([176, 18, LOW_CC])
                app.press(app.control("oscToggle"))
                app.wait_name(app.control("oscToggle"), "Stop Osc")
                assert first_loud_frame(tap, tap.frames(), 5) is not None, "no tone"
                time.sleep(0.5)
                delays, lost = [], 0
                for trial in range(trials):
                    value = HIGH_CC if trial % 2 == 0 else LOW_CC
                    freq = round(20 + value / 127 * 3980)
                    if knob:
                        for step in range(KNOB_STEPS):
                            keys.send_message([176, 18, KNOB_LOW_CC + step % 20])
                            time.sleep(KNOB_STEP_S)
                    since = tap.frames()
                    sent = time.monotonic()
                    keys.send_message([176, 18, value])
                    frame = change_frame(tap, since, RATE / freq)
                    if frame is None:
                        lost += 1
                        # Back to a known tone before the next trial.
                        keys.send_message([176, 18, value])
                        time.sleep(1.0)
                    else:
                        delays.append((tap.time_of(frame) - sent) * 1000)
                    time.sleep(0.25)
                if heard_at_jack:
                    print(f"  the program's JACK ports: {tap.latency_range()}", flush=True)
            finally:
                tap.close()
        keys.delete()
        return delays, lost, heard_at_jack
    finally:
        if previous is None:
            os.environ.pop("JACK_DEFAULT_SERVER", None)
        else:
            os.environ["JACK_DEFAULT_SERVER"] = previous
        jack_server.stop(jack)


def report(measure, delays, floor, note=""):
    """Prints a measure's delays as taken, then with the monitor's floor taken
    off (floor None: heard at the JACK ports, where no monitor adds a delay)."""
    print(f"{measure + ', raw':<42}{summary(delays)}{note}", flush=True)
    if floor is not None:
        print(f"{measure + ', floor taken off':<42}{summary([d - floor for d in delays])}", flush=True)


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    trials = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    print(f"load average before: {procfs.load_average()}", flush=True)
    tap = MonitorTap()
    try:
        floor_delays = measure_floor(tap, trials)
    finally:
        tap.close()
    floor = statistics.median(floor_delays)
    print(f"floor (pacat 2 ms buffer → monitor)     {summary(floor_delays)}", flush=True)
    if what in ("click", "all"):
        with Vornix(jack=False) as app:
            quiet_tone(app)
            tap = MonitorTap()
            try:
                first, delays, latencies = measure_click(app, tap, trials)
            finally:
                tap.close()
        buffers = [entry["buffer"] for entry in latencies if entry]
        sinks = [entry["sink"] for entry in latencies if entry]
        if buffers:
            print(f"playback stream: buffer latency median {statistics.median(buffers):.1f} ms "
                  f"(max {max(buffers):.1f}), sink latency median {statistics.median(sinks):.1f} ms", flush=True)
        print(f"first click → sound (stream created)     {first if first is None else round(first, 1)} ms raw",
              flush=True)
        report("click → sound", delays, floor)
    if what == "bare":
        delays = measure_bare_click(trials)
        report("bare page click → sound", delays, floor)
    if what in ("midi", "all"):
        delays, lost, at_jack = measure_midi(trials)
        report("MIDI CC → sound" + (" (JACK ports)" if at_jack else ""), delays, None if at_jack else floor,
               f", {lost} changes not heard within 2 s")
    if what in ("knob", "all"):
        delays, lost, at_jack = measure_midi(trials, knob=True)
        report("knob end → sound" + (" (JACK ports)" if at_jack else ""), delays, None if at_jack else floor,
               f", {lost} changes not heard within 2 s")
    print(f"load average after: {procfs.load_average()}", flush=True)


if __name__ == "__main__":
    main()
