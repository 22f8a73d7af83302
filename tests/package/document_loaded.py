# SPDX-License-Identifier: GPL-3.0-or-later
"""Waits until the program with the given pid shows the instrument's
document: its "Start Osc" button is in the accessible tree, as a screen
reader finds it. Exits 0 when found, 1 after the timeout.

    document_loaded.py <pid> <timeout-seconds>
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

BUTTON = "start osc"


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_process_id() == pid:
            return child
    return None


def has_button(node, depth=0):
    if node is None or depth > 40:
        return False
    if node.get_role_name() == "push button" and (node.get_name() or "").strip().casefold() == BUTTON:
        return True
    return any(has_button(node.get_child_at_index(i), depth + 1) for i in range(node.get_child_count()))


def main():
    pid, timeout = int(sys.argv[1]), float(sys.argv[2])
    Atspi.set_timeout(5000, 10000)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if has_button(application(pid)):
                print("package test: the document loaded (its Start Osc button is shown)")
                return 0
        except Exception:  # a node that went away while it was walked: look again
            pass
        time.sleep(0.3)
    print(f"package test: no Start Osc button in the program's accessible tree within {timeout:g} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
