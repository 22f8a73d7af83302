# SPDX-License-Identifier: GPL-3.0-or-later
"""The bar above the page (the window's own, outside the page): what it
says, and ending the page's web process as a crash would."""

import os
import signal

import gi

from .waiting import wait_until

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402


def page_bar(app):
    """The info bar above the page (the page's own tree is not searched)."""
    stack = [app.frame]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            role = app.role(node)
        except GLib.Error:
            continue  # the page's tree, served by a web process that is gone
        if role == "info bar":
            return node
        if role != "document web":
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
    raise AssertionError("no info bar in the window")


def bar_text(app):
    """What the bar says, or "" while it is hidden."""
    bar = page_bar(app)
    if "showing" not in app.states(bar):
        return ""
    return " ".join(app.name(node) for node in app.find_all("label", within=bar) if app.name(node))


def kill_page(app):
    """SIGKILLs the page's web process, as a crash would end it; its PID."""
    pids = wait_until(app.web_processes, 30, 0.2, "a web process to kill")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids
