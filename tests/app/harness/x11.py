# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's X window: found by its PID and title, measured, sent keys,
clicks and close requests, photographed.

      app.window_id() -> int               the mapped top-level window "Vornix"
      app.geometry() -> (x, y, width, height) of its inner area
      app.close_window()                   a close request (WM_DELETE_WINDOW), as
                                           a window manager's close button sends
      app.key("ctrl+q")                    focus the window, then type the keys
      app.context_menu()                   right-click the page's empty bottom edge
      app.screenshot(path)                 PNG of the window
"""

import ctypes
import ctypes.util
import re

from .processes import run
from .waiting import wait_until


class XWindow:
    """The program's top-level window. Uses the process part's pid and
    _check_running()."""

    _window_id = None

    def window_id(self, timeout=10):
        def search():
            self._check_running()
            found = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)], check=False).stdout
            for wid in (int(w) for w in found.split()):
                if run(["xdotool", "getwindowname", str(wid)], check=False).stdout.strip() == "Vornix":
                    return wid
            return None

        if self._window_id is None:
            self._window_id = wait_until(search, timeout, 0.2, "the mapped window \"Vornix\"")
        return self._window_id

    def geometry(self):
        info = run(["xwininfo", "-id", str(self.window_id())]).stdout

        def field(label):
            return int(re.search(rf"^\s*{label}:\s*(-?\d+)", info, re.M).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def close_window(self):
        """Sends the window the close request a window manager sends."""
        _send_delete_window(self.window_id())

    def context_menu(self):
        wid = str(self.window_id())
        _, _, width, height = self.geometry()
        run(["xdotool", "mousemove", "--window", wid, str(width // 2), str(height - 8), "click", "3"])

    def key(self, keys):
        wid = str(self.window_id())
        run(["xdotool", "windowfocus", "--sync", wid])
        run(["xdotool", "key", "--clearmodifiers", keys])

    def screenshot(self, path):
        run(["import", "-window", str(self.window_id()), str(path)], timeout=30)


# -- X11: the close request ---------------------------------------------------

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _send_delete_window(window):
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    assert display, "cannot open the X display"
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        assert xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)), "XSendEvent failed"
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)
