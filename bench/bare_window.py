# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the bare GTK 3 + WebKit window (bench/bare_window.cpp), the floor
the benchmarks measure the instrument against."""

import os
import subprocess

BENCH = os.path.dirname(os.path.abspath(__file__))


def build_bare_window(directory):
    """Compiles the bare window into directory; returns the program's path."""
    program = os.path.join(directory, "bare_window")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], capture_output=True,
                           text=True, check=True).stdout.split()
    subprocess.run(["c++", "-std=c++20", "-O2", os.path.join(BENCH, "bare_window.cpp"), *flags, "-o", program],
                   check=True)
    return program
