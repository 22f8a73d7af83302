# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the instrument's sound goes out: the host's own engine plays it, as
the stream "Vornix" on the sound server (fed by a real-time thread of the
host) or through the JACK ports Vornix:out_L/out_R, and the web process
starts no audio output of its own."""

import re
import subprocess
import time
import unittest

from harness import SILENCE_DB, Vornix, listen_until, record, wait_until

TOLERANCE_HZ = 5


def sink_inputs():
    """[{property: value}] of the sound server's playback streams."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True, check=True).stdout
    streams = []
    for block in out.split("Sink Input #")[1:]:
        streams.append(dict(re.findall(r'^\s*([\w.]+) = "(.*)"$', block, re.M)))
    return streams


def thread_classes(pid):
    """{thread name: scheduling class} of a process."""
    out = subprocess.run(["ps", "-L", "-o", "cls=,comm=", "-p", str(pid)], capture_output=True, text=True).stdout
    return {line.split(None, 1)[1]: line.split(None, 1)[0] for line in out.splitlines() if line.strip()}


def jack_connections():
    """{port: [ports it is connected to]} as jack_lsp -c lists them."""
    connections, port = {}, None
    for line in subprocess.run(["jack_lsp", "-c"], capture_output=True, text=True, timeout=10).stdout.splitlines():
        if line.startswith(" "):
            connections[port].append(line.strip())
        elif line:
            port = line
            connections[port] = []
    return connections


def audio_libraries(pid):
    """The sound libraries and GStreamer elements a process maps."""
    with open(f"/proc/{pid}/maps") as maps:
        paths = {line.split()[-1] for line in maps if "/" in line}
    return sorted(p for p in paths if "/gstreamer-1.0/" in p or "libpulse" in p or "libjack" in p)


class AudioOutputTest(unittest.TestCase):
    def start(self, jack):
        app = Vornix(jack=jack).start()
        self.addCleanup(app.stop)
        app.set_value(app.control("modDepth"), 0)  # a plain sine
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc")
        listen_until(lambda rec: not rec.is_silent(), timeout=10)
        return app

    def assert_tone(self, app):
        tone = record(1.0)
        self.assertGreater(tone.rms_db(), SILENCE_DB + 20, "no tone")
        self.assertAlmostEqual(tone.dominant_frequency(), app.value(app.control("freq")), delta=TOLERANCE_HZ)

    def test_the_host_plays_one_stream_fed_by_a_real_time_thread(self):
        app = self.start(jack=False)
        self.assert_tone(app)
        streams = sink_inputs()
        self.assertEqual([s.get("application.name") for s in streams], ["Vornix"], streams)
        self.assertEqual(streams[0].get("application.process.id"), str(app.pid), streams)
        self.assertEqual(streams[0].get("media.name"), "Vornix", streams)
        # The tests run with the right to real-time scheduling.
        self.assertEqual(thread_classes(app.pid).get("vornix-output"), "FF", thread_classes(app.pid))
        # The web view's own output never starts: no GStreamer element, no
        # sound server client in the web process.
        (web,) = app.web_processes()
        self.assertEqual(audio_libraries(web), [])

    def test_under_a_jack_server_the_ports_carry_the_sound(self):
        app = self.start(jack=True)
        self.assert_tone(app)  # recorded from Vornix:out_L/out_R
        connections = jack_connections()
        self.assertEqual(connections.get("Vornix:out_L"), ["system:playback_1"], connections)
        self.assertEqual(connections.get("Vornix:out_R"), ["system:playback_2"], connections)
        self.assertEqual(sink_inputs(), [], "a stream at the sound server as well")
        # One client holds the sound's ports and the MIDI ports.
        ports = wait_until(lambda: (c := jack_connections()) and "Vornix:in" in c and c, 10, 0.2,
                           "the MIDI ports beside the sound's")
        self.assertEqual(sorted(p for p in ports if p.startswith("Vornix")),
                         ["Vornix:in", "Vornix:out", "Vornix:out_L", "Vornix:out_R"])

    def test_a_jack_period_change_is_followed_without_a_restart(self):
        app = self.start(jack=True)
        for frames in (256, 2048, 1024):
            with self.subTest(frames=frames):
                subprocess.run(["jack_bufsize", str(frames)], capture_output=True, timeout=10, check=True)
                time.sleep(0.5)
                self.assert_tone(app)
        wait_until(lambda: app.name(app.control("oscToggle")) == "Stop Osc", 2, 0.1, "the oscillator to go on")
        self.assertNotIn("No sound output", app.status_line())


if __name__ == "__main__":
    unittest.main()
