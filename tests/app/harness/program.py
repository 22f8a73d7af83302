# SPDX-License-Identifier: GPL-3.0-or-later
"""One run of the program, composed from its parts: the process
(processes.py), the accessible tree (accessibility.py) and the X window
(x11.py).

      Vornix(binary=None, args=(), remembered=False, jack=True)
                                           binary: $VORNIX_BINARY, else build/vornix;
                                           remembered: keep the settings the last
                                           run left (else it starts from the
                                           starting values); jack=False: the
                                           program finds no JACK server, so it
                                           plays through the sound server
      with Vornix() as app: ...            start() on entry, stop() on exit
      app.start(timeout=START_TIMEOUT)     launch; wait for the window, the
                                           document loaded from vornix:// and its
                                           start sequence (the status line's first
                                           rewrite); returns self
      app.start(document=False)            launch; wait for the program only (a
                                           message at start holds the page up:
                                           app.wait_document() once it is dismissed)
"""

from .accessibility import Accessibility
from .processes import START_TIMEOUT, ProgramProcess
from .x11 import XWindow


class Vornix(ProgramProcess, Accessibility, XWindow):
    """One run of the program; see the package's text for the API."""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self, timeout=START_TIMEOUT, document=True):
        self.launch()
        try:
            self._wait_started(timeout, document)
        except AssertionError as error:
            self.stop()
            raise AssertionError(f"{error}\n--- vornix output:\n{self.log()[-3000:]}") from None
        except BaseException:
            self.stop()
            raise
        return self
