# SPDX-License-Identifier: GPL-3.0-or-later
"""A JACK client that floods the program with control changes.

The messages are written from JACK's own process cycle, never more in one
cycle than the port's buffer takes. A sender that queues messages from
another thread cannot promise that: RtMidi's JACK output drains its whole
queue into the next cycle's buffer and writes through a null pointer once
that buffer is full, so a burst after the sending thread was held up killed
the test process with a segmentation fault.

    flood = ControlChangeFlood("floodkeys", range(18, 26), per_cycle=400)
    flood.wait_heard()        # the program has connected to its port
    flood.start()             # wandering values on every controller
    flood.finish(ends)        # each controller once to its end value
    flood.wait_finished()
    flood.rate()              # messages a second while it flooded
    flood.close()
"""

import threading
import time

import jack

from .waiting import wait_until

CONTROL_CHANGE = 0xB0  # on channel 1


class ControlChangeFlood:
    def __init__(self, name, controllers, per_cycle):
        self.controllers = list(controllers)
        self.per_cycle = per_cycle
        self.sent = 0  # the flood's messages, end values not counted
        self.full_cycles = 0  # cycles whose buffer filled before per_cycle went out
        self._step = 0
        self._flooding = False
        self._ends = None
        self._finished = threading.Event()
        self._started_at = self._stopped_at = None
        self.client = jack.Client(name, no_start_server=True)
        self.port = self.client.midi_outports.register("out")
        self.client.set_process_callback(self._process)
        self.client.activate()

    def _write(self, offset, message):
        try:
            self.port.write_midi_event(offset, message)
        except jack.JackError:
            return False
        return True

    def _process(self, frames):
        self.port.clear_buffer()
        if self._flooding:
            count = len(self.controllers)
            for i in range(self.per_cycle):
                cc = self.controllers[self._step % count]
                value = (self._step // count * 37 + cc * 11) % 128
                if not self._write(i * frames // self.per_cycle, (CONTROL_CHANGE, cc, value)):
                    self.full_cycles += 1
                    break
                self.sent += 1
                self._step += 1
        elif self._ends is not None:
            # An empty buffer always holds one message per controller.
            for cc, value in self._ends.items():
                self._write(0, (CONTROL_CHANGE, cc, value))
            self._ends = None
            self._stopped_at = time.monotonic()
            self._finished.set()

    def wait_heard(self, timeout=10):
        """Waits until some other client listens to the port."""
        wait_until(lambda: self.port.connections, timeout, 0.1, f"a listener on {self.port.name}")

    def start(self):
        self._started_at = time.monotonic()
        self._flooding = True

    def finish(self, ends):
        """Stops the flood; the next cycle sends each controller's end value once."""
        self._ends = dict(ends)
        self._flooding = False

    def wait_finished(self, timeout=10):
        if not self._finished.wait(timeout):
            raise AssertionError("the flood's end values were not sent")
        return self._stopped_at

    def rate(self):
        seconds = (self._stopped_at or time.monotonic()) - self._started_at
        return self.sent / seconds

    def close(self):
        self.client.deactivate()
        self.client.close()
