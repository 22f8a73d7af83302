# SPDX-License-Identifier: GPL-3.0-or-later
"""The instrument's own MIDI ports and ports that come and go while it runs,
through a JACK server on the dummy driver, as a Linux musician meets them: a
sequencer connects to the instrument's input, a controller is started after
the instrument, a synthesizer listens on the instrument's output, and a
chosen synthesizer goes away and comes back.

The peers are small JACK clients made with RtMidi; connections are made with
jack_connect, as a patchbay would."""

import os
import signal
import subprocess
import time
import unittest

import gi
import rtmidi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from harness import Vornix, listen_until, wait_until  # noqa: E402
from test_midi import EXPECTED_PASS, midi_status  # noqa: E402

# JACK names a port "client:port"; both of the instrument's own ports belong
# to its one client "Vornix".
OWN_CLIENT = "Vornix"
OWN_INPUT = OWN_CLIENT + ":in"
OWN_OUTPUT = OWN_CLIENT + ":out"


def jack(*args):
    """Runs one of JACK's tools; tried again a moment later when its client
    could not be opened, as happens on a loaded machine while the server is
    busy with other clients coming and going."""
    for attempt in range(3):
        done = subprocess.run(args, capture_output=True, text=True, timeout=10)
        if done.returncode == 0 or attempt == 2:
            break
        time.sleep(0.3)
    done.check_returncode()
    return done.stdout


def jack_ports():
    return jack("jack_lsp").splitlines()


def connections(port):
    """The ports connected to `port`, as jack_lsp -c lists them."""
    lines = jack("jack_lsp", "-c", port).splitlines()
    return [line.strip() for line in lines[1:] if line.startswith((" ", "\t"))]


class Synth:
    """A JACK client with one MIDI input port that records what arrives."""

    def __init__(self, client):
        self.port = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name=client)
        self.port.open_virtual_port("in")
        self.heard = []
        self.port.set_callback(lambda event, _: self.heard.append(event[0]))

    def delete(self):
        self.port.close_port()
        self.port.delete()


class OwnPortsTest(unittest.TestCase):
    def setUp(self):
        self.app = Vornix().start()
        self.addCleanup(self.app.stop)
        wait_until(lambda: midi_status(self.app) == "Connected", 10, 0.1, "MIDI access")

    def start_tone(self):
        app = self.app
        app.set_value(app.control("modDepth"), 0)
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        listen_until(lambda rec: abs(rec.dominant_frequency() - 440) < 10, timeout=10)

    def assert_tone_moves_to_2026(self, keys):
        keys.send_message([176, 18, 64])
        after = listen_until(lambda rec: abs(rec.dominant_frequency() - 2026) < 15, timeout=10)
        self.assertAlmostEqual(after.dominant_frequency(), 2026, delta=15)
        wait_until(lambda: self.app.value(self.app.control("freq")) == 2026, 10, 0.2, "freq at 2026")

    @staticmethod
    def send_until_a_pass(keys, heard, what):
        """Sends a control change from `keys` until a whole pass reaches
        `heard` (a loaded machine's JACK cycles may drop a message)."""
        def passed():
            keys.send_message([176, 18, 64])
            time.sleep(0.3)
            return len(heard) >= 8

        wait_until(passed, 15, 0.1, what)

    def new_keys(self, client):
        keys = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name=client)
        self.addCleanup(keys.delete)
        keys.open_virtual_port("out")
        return keys

    def choose_newest_output(self, heard, keys):
        """Chooses the last output in the list (the newest port) as a keyboard
        user does, until a control change from `keys` sends a pass that
        reaches `heard`. (The page's option list, which grows while the
        program runs, is not read through the accessibility tree: WebKit
        does not refresh a select's options there.)"""
        select = self.app.control("midiOutputSelect")

        def chosen():
            Atspi.Component.grab_focus(select)
            self.app.key("End")
            keys.send_message([176, 18, 64])
            time.sleep(0.3)
            return heard

        wait_until(chosen, 10, 0.1, "a pass on the newest output")
        self.assertEqual(midi_status(self.app), "Connected (Output selected)")

    def test_a_sequencer_connected_to_the_instruments_input_moves_the_tone(self):
        ports = jack_ports()
        self.assertIn(OWN_INPUT, ports)
        self.assertIn(OWN_OUTPUT, ports)
        # Both in the one client, none in a second client of the program.
        own = [port for port in ports if port.startswith("Vornix") and port.endswith((":in", ":out"))]
        self.assertEqual(sorted(own), [OWN_INPUT, OWN_OUTPUT])
        self.start_tone()
        # A sequencer started after the instrument: the page listens to its
        # port through a connection of its own. That one is cut, so that only
        # the patchbay's connection to the instrument's input carries it.
        keys = self.new_keys("peerseq")
        wait_until(lambda: connections("peerseq:out"), 10, 0.1, "the page to listen to the sequencer")
        for port in connections("peerseq:out"):
            jack("jack_disconnect", "peerseq:out", port)
        jack("jack_connect", "peerseq:out", OWN_INPUT)
        self.assertEqual(connections("peerseq:out"), [OWN_INPUT])
        self.assert_tone_moves_to_2026(keys)

    def test_a_controller_started_after_the_instrument_is_heard(self):
        self.start_tone()
        keys = self.new_keys("peerlate")
        wait_until(lambda: connections("peerlate:out"), 10, 0.1, "the page to listen to the controller")
        self.assert_tone_moves_to_2026(keys)

    def test_a_synthesizer_on_the_instruments_output_hears_its_passes(self):
        keys = self.new_keys("peerkeys")
        wait_until(lambda: connections("peerkeys:out"), 10, 0.1, "the page to listen to the keys")
        synth = Synth("peerrec")
        self.addCleanup(synth.delete)
        jack("jack_connect", OWN_OUTPUT, "peerrec:in")
        # The list holds the instrument's own output and the synthesizer's
        # input; the own output comes first.
        select = self.app.control("midiOutputSelect")
        Atspi.Component.grab_focus(select)
        self.app.key("Down")
        wait_until(lambda: midi_status(self.app) == "Connected (Output selected)", 5, 0.1,
                   "the output to be chosen")
        self.send_until_a_pass(keys, synth.heard, "a pass on the instrument's output")
        self.assertEqual(synth.heard[:8], EXPECTED_PASS)

    def test_a_chosen_output_that_goes_away_is_used_again_when_it_is_back(self):
        keys = self.new_keys("peerkeys")
        wait_until(lambda: connections("peerkeys:out"), 10, 0.1, "the page to listen to the keys")
        synth = Synth("peersynth")
        self.choose_newest_output(synth.heard, keys)
        synth.heard.clear()
        self.send_until_a_pass(keys, synth.heard, "a pass on the chosen output")
        self.assertEqual(synth.heard[:8], EXPECTED_PASS)

        # The synthesizer quits; playing on changes nothing the player sees,
        # and the program keeps running.
        synth.delete()
        wait_until(lambda: "peersynth:in" not in jack_ports(), 10, 0.1, "the synthesizer to quit")
        for value in (30, 40, 50):
            keys.send_message([176, 18, value])
            time.sleep(0.1)
        time.sleep(0.5)
        self.assertEqual(midi_status(self.app), "Connected (Output selected)")

        # It comes back under the same name and hears the passes again,
        # without being chosen again.
        back = Synth("peersynth")
        self.addCleanup(back.delete)

        def heard_again():
            keys.send_message([176, 18, 64])
            time.sleep(0.3)
            return len(back.heard) >= 8

        wait_until(heard_again, 10, 0.1, "a pass on the output that came back")
        self.assertEqual(back.heard[:8], EXPECTED_PASS)


class ServerGoneTest(unittest.TestCase):
    """A JACK server of its own that stops while the instrument runs: the
    instrument keeps running, answers, and quits cleanly afterwards."""

    def setUp(self):
        self.name = os.environ["JACK_DEFAULT_SERVER"] + "-gone"
        self.addCleanup(os.environ.__setitem__, "JACK_DEFAULT_SERVER", os.environ["JACK_DEFAULT_SERVER"])
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        self.start_jackd()

    def start_jackd(self):
        self.jackd = subprocess.Popen(
            ["jackd", "--no-realtime", "--name", self.name, "-d", "dummy", "-r", "48000", "-p", "1024"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.stop_jackd, self.jackd)
        wait_until(self.jackd_ready, 20, 0.2, "a JACK server")

    def jackd_ready(self):
        self.assertIsNone(self.jackd.poll(), "jackd ended")
        return subprocess.run(["jack_lsp"], capture_output=True, timeout=10).returncode == 0

    @staticmethod
    def stop_jackd(jackd):
        """Stops a server as its user would, so it gives its slot in JACK's
        registry back (a killed server's slot under another name is never
        taken back, and JACK holds eight); killed only if it will not stop."""
        if jackd.poll() is not None:
            return
        os.killpg(jackd.pid, signal.SIGTERM)
        try:
            jackd.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(jackd.pid, signal.SIGKILL)
            jackd.wait(10)

    def test_the_instrument_outlives_its_jack_server(self):
        app = Vornix().start()
        self.addCleanup(app.stop)
        wait_until(lambda: midi_status(app) == "Connected", 10, 0.1, "MIDI access")
        self.assertIn(OWN_OUTPUT, jack_ports())
        self.jackd.terminate()
        self.jackd.wait(10)
        # The port announcements that follow are handled; the window answers.
        time.sleep(2)
        self.assertIsNone(app.process.poll(), app.log()[-2000:])
        midi_status(app)
        app.press(app.control("oscToggle"))
        app.wait_name(app.control("oscToggle"), "Stop Osc", timeout=10)
        self.assertIsNone(app.process.poll(), app.log()[-2000:])
        # Its clients of the gone server are let go, not closed (closing one
        # can block for good), so the window closes and the program ends.
        app.close_window()
        self.assertEqual(app.wait_exit(), 0, app.log()[-2000:])

    def test_a_jack_server_started_again_brings_back_the_ports_and_the_controller(self):
        app = Vornix().start()
        self.addCleanup(app.stop)
        wait_until(lambda: midi_status(app) == "Connected", 10, 0.1, "MIDI access")
        self.assertIn(OWN_OUTPUT, jack_ports())
        for turn in (1, 2):
            with self.subTest(turn=turn):
                # Killed outright, as a crash or `kill -9` leaves it.
                os.killpg(self.jackd.pid, signal.SIGKILL)
                self.jackd.wait(10)
                status = wait_until(lambda: (midi_status(app) or "").startswith("Disconnected") and midi_status(app),
                                    10, 0.1, "the status line to say Disconnected")
                self.assertEqual(status, "Disconnected (the JACK server stopped)")

                self.start_jackd()
                back = time.monotonic()
                wait_until(lambda: {OWN_INPUT, OWN_OUTPUT} <= set(jack_ports()), 10, 0.1, "the own ports")
                # Looked for twice a second: back within two seconds (more on a loaded machine).
                print(f"own ports back {time.monotonic() - back:.2f} s after the server", flush=True)
                wait_until(lambda: midi_status(app) == "Connected", 10, 0.1, "the status line to say Connected")

                # A controller on the new server is listened to (a connection the
                # instrument makes itself) and moves a slider.
                keys = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name=f"peerback{turn}")
                keys.open_virtual_port("out")
                wait_until(lambda: connections(f"peerback{turn}:out"), 10, 0.1, "the page to listen to the controller")
                value = 64 if turn == 1 else 0
                expected = 2026 if turn == 1 else 20

                def moved():
                    keys.send_message([176, 18, value])
                    time.sleep(0.2)
                    return app.value(app.control("freq")) == expected

                try:
                    wait_until(moved, 10, 0.1, f"freq at {expected}")
                finally:
                    # Gone before its server is (the JACK library of a client
                    # left behind by a killed server may crash this process).
                    keys.delete()
        self.assertIsNone(app.process.poll(), app.log()[-2000:])
        app.close_window()
        self.assertEqual(app.wait_exit(), 0, app.log()[-2000:])


class RealtimeServerTest(unittest.TestCase):
    """A JACK server in real-time mode, as a studio machine runs it: the
    instrument's clients never make it miss a cycle while they run and pass
    messages.

    A client joining or leaving the graph (the instrument's own as it starts,
    a listener as a controller comes or goes) can make such a server miss a
    cycle by itself on a loaded machine, and it then names whichever client
    it was waiting for: JACK's own jack_midi_dump, whose process callback
    only copies bytes, is named the same way as controllers come and go. So
    the cycles counted are those between the joins and the leaves, with
    messages flowing through the instrument's listener and its own input."""

    def test_the_instruments_clients_cause_no_xrun(self):
        name = os.environ["JACK_DEFAULT_SERVER"] + "-rt"
        log = open(os.path.join(os.environ.get("VORNIX_TEST_ROOT", "/tmp"), "logs", "jackd-rt.log"), "w+")
        self.addCleanup(log.close)
        jackd = subprocess.Popen(
            ["jackd", "-R", "--name", name, "-d", "dummy", "-r", "48000", "-p", "256"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(ServerGoneTest.stop_jackd, jackd)
        self.addCleanup(os.environ.__setitem__, "JACK_DEFAULT_SERVER", os.environ["JACK_DEFAULT_SERVER"])
        os.environ["JACK_DEFAULT_SERVER"] = name
        wait_until(lambda: subprocess.run(["jack_lsp"], capture_output=True, timeout=10).returncode == 0,
                   20, 0.2, "a real-time JACK server")
        app = Vornix().start()
        self.addCleanup(app.stop)
        wait_until(lambda: midi_status(app) == "Connected", 10, 0.1, "MIDI access")
        # A controller that the page listens to (through a client of its own)
        # and that is also connected to the instrument's own input; a
        # synthesizer on the instrument's output.
        keys = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name="peerrt")
        keys.open_virtual_port("out")
        self.addCleanup(keys.delete)
        synth = Synth("synthrt")
        self.addCleanup(synth.delete)
        wait_until(lambda: connections("peerrt:out"), 10, 0.1, "the page to listen to the controller")
        jack("jack_connect", "peerrt:out", OWN_INPUT)
        jack("jack_connect", OWN_OUTPUT, "synthrt:in")
        time.sleep(1)

        def blamed():
            log.flush()
            log.seek(0)
            return [line.strip() for line in log if "Vornix" in line and "not finished" in line]

        before = blamed()
        for value in list(range(0, 128, 4)) + [64]:
            keys.send_message([176, 18, value])
            time.sleep(0.05)
        wait_until(lambda: app.value(app.control("freq")) == 2026, 10, 0.2, "the control changes to arrive")
        time.sleep(1)
        self.assertEqual(blamed()[len(before):], [], "xruns blamed on the instrument's clients")
        app.close_window()
        self.assertEqual(app.wait_exit(), 0, app.log()[-2000:])


class SecondInstanceTest(unittest.TestCase):
    def test_a_second_instance_names_its_own_client_apart_from_the_listeners(self):
        first = Vornix().start()
        self.addCleanup(first.stop)
        wait_until(lambda: midi_status(first) == "Connected", 10, 0.1, "MIDI access")
        second = Vornix().start()
        self.addCleanup(second.stop)
        wait_until(lambda: midi_status(second) == "Connected", 10, 0.1, "MIDI access of the second")
        ports = jack_ports()
        self.assertIn(OWN_INPUT, ports)
        self.assertIn("Vornix (2):in", ports)
        self.assertIn("Vornix (2):out", ports)
        # The listeners' clients are numbered apart ("Vornix-01", …); none of
        # them has an "in" or "out" port.
        numbered = [port for port in ports if port.startswith("Vornix-")]
        self.assertFalse([port for port in numbered if port.endswith((":in", ":out"))], ports)


if __name__ == "__main__":
    unittest.main()
