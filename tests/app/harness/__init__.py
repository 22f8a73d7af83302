# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the real vornix window as a user or a screen reader would.

Run under tests/app/run.sh, which provides the display (Xvfb), the session
D-Bus with the accessibility bus, PulseAudio with the null sink "vsink", a
JACK server (JACK_DEFAULT_SERVER) and a private HOME whose XDG download
directory is $VORNIX_TEST_DOWNLOADS. Nothing here needs a hook in the
program: every action goes through AT-SPI (the page's controls, the menu),
the X server (window geometry, close requests, keys) or PulseAudio (sound).

Each module's text lists its part of the API:
    program.py        Vornix: one run of the program, start() and `with`
    processes.py      its process: pid, stop(), wait_exit(), log(),
                      web_processes()
    accessibility.py  AT-SPI: finding controls, pressing, values, selects,
                      the menu, the page's modal messages
    x11.py            the X window: id, geometry, close requests, keys,
                      the context menu, screenshots
    sound.py          recording vsink, Recording, silence, takes
    sound_server.py   stopping the sound server and starting it again
    midi_flood.py     ControlChangeFlood: a JACK client flooding control changes
    files.py          the download directory, waiting for files
    page_bar.py       the bar above the page: page_bar(), bar_text(), kill_page()
    waiting.py        wait_until

Everything the tests use comes from here: `from harness import Vornix, ...`.
"""

from .accessibility import DOCUMENT_URI
from .files import downloads_dir, wait_for_file
from .midi_flood import ControlChangeFlood
from .page_bar import bar_text, kill_page, page_bar
from .processes import REPO, START_TIMEOUT
from .program import Vornix
from .sound import SILENCE_DB, Recorder, Recording, listen_until, read_take, record, silent_stretches, soxi
from .sound_server import sound_server_running, start_sound_server, stop_sound_server
from .waiting import wait_until

__all__ = [
    "ControlChangeFlood", "DOCUMENT_URI", "REPO", "SILENCE_DB", "START_TIMEOUT", "Recorder", "Recording", "Vornix", "bar_text",
    "downloads_dir", "kill_page", "listen_until", "page_bar", "read_take", "record", "silent_stretches",
    "sound_server_running", "soxi", "start_sound_server", "stop_sound_server", "wait_for_file", "wait_until",
]
