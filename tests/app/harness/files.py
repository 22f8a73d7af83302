# SPDX-License-Identifier: GPL-3.0-or-later
"""Files the program writes.

      downloads_dir() -> pathlib.Path     the XDG download directory
      wait_for_file(directory, pattern="*", timeout=10) -> pathlib.Path
"""

import os
import pathlib

from .waiting import wait_until


def downloads_dir():
    return pathlib.Path(os.environ.get("VORNIX_TEST_DOWNLOADS") or pathlib.Path.home() / "Downloads")


def wait_for_file(directory, pattern="*", timeout=10):
    directory = pathlib.Path(directory)
    return wait_until(lambda: next(iter(sorted(directory.glob(pattern))), None), timeout, 0.1,
                      f"a file {pattern!r} in {directory}")
