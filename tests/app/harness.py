"""Drives the real vornix window as a user or a screen reader would.

Run under tests/app/run.sh, which provides the display (Xvfb), the session
D-Bus with the accessibility bus, PulseAudio with the null sink "vsink", a
JACK server (JACK_DEFAULT_SERVER) and a private HOME whose XDG download
directory is $VORNIX_TEST_DOWNLOADS. Nothing here needs a hook in the
program: every action goes through AT-SPI (the page's controls, the menu),
the X server (window geometry, close requests, keys) or PulseAudio (sound).

The program
    Vornix(binary=None, args=())          binary: $VORNIX_BINARY, else build/vornix
      with Vornix() as app: ...            start() on entry, stop() on exit
      app.start(timeout=START_TIMEOUT)     launch; wait for the window, the
                                           document loaded from vornix:// and its
                                           start sequence (the status line's first
                                           rewrite); returns self
      app.process, app.pid                 the subprocess.Popen and its PID
      app.stop()                           end the program's process group by PID
                                           (also done for every program still
                                           running when the tests end, or get
                                           SIGTERM; run.sh ends any left over)
      app.wait_exit(timeout=15) -> int     the exit status; fails on timeout
      app.log() -> str                     the program's stdout and stderr so far
      app.wait_document(timeout)           wait for the document and its start
                                           sequence again (after the page was
                                           started over); renews app.document
      app.web_processes() -> set of int    PIDs of the program's live web processes

Finding controls (AT-SPI accessibles). Names compare without letter case and
surrounding blanks, because the page shows some labels in capitals by CSS
and the web view exposes the text as shown.
      app.frame, app.document              the window's frame and web document
      app.document_uri() -> str            e.g. "vornix://localhost/index.html"
      app.find(role=None, name=None, id=None, within=None, timeout=10)
                                           the first match, waiting for it; fails
                                           (AssertionError) on timeout. id is the
                                           element's HTML id; within limits the
                                           search to one accessible's subtree
                                           (default: the whole application)
      app.find_all(role=None, name=None, id=None, within=None) -> list
      app.control(id, timeout=10)          the page element with this HTML id
      roles: "push button", "slider", "check box", "combo box", "menu item",
             "menu", "menu bar", "link", "heading", "frame", "document web"

Acting and reading (target: an accessible, or a name for push buttons)
      app.press(target, wait=True)         the "press"/"click" action (a user
                                           gesture for the page); wait=False sends
                                           it without waiting for the page's answer
                                           (for a press that opens a modal message,
                                           which blocks the answer until dismissed)
      app.set_value(target, v)             through the Value interface (the page
                                           sees the user's input event)
      app.value(target) -> float
      app.name(acc) -> str, app.role(acc) -> str, app.attributes(acc) -> dict
      app.states(acc) -> set of state names ("checked", "showing", "enabled"...)
      app.is_checked(acc) -> bool
      app.text(acc) -> str                 the Text interface's content, else name
      app.choose(select, option_name)      pick an option of a select (combo box)
      app.selected_option(select) -> str
      app.wait_name(target, name, timeout=5)   wait until a control's name is name
      app.messages() -> list               the page's modal messages (alert): the
                                           program's own dialog windows with the
                                           alert role, as a screen reader finds them.
                                           While one is shown the page's accessible
                                           tree does not answer (its script waits):
                                           open it with press(..., wait=False) or a
                                           key, and look only at the dialog
      app.dismiss_message()                press the message's OK button
      app.menu(*path)                      e.g. app.menu("Vornix", "Quit Vornix")
      app.menu_bar() -> accessible; app.menu_titles() -> list of submenu names

The X window
      app.window_id() -> int               the mapped top-level window "Vornix"
      app.geometry() -> (x, y, width, height) of its inner area
      app.close_window()                   a close request (WM_DELETE_WINDOW), as
                                           a window manager's close button sends
      app.key("ctrl+q")                    focus the window, then type the keys
      app.context_menu()                   right-click the page's empty bottom edge
      app.screenshot(path)                 PNG of the window

Sound (PulseAudio null sink "vsink"; samples are mono floats in -1..1)
      record(seconds) -> Recording         record vsink.monitor with sox
      Recorder(seconds).start() ... .wait() -> Recording   in the background
      listen_until(predicate, timeout=10, chunk=0.5) -> Recording
                                           record chunks until predicate(rec)
      Recording: .samples, .rate, .seconds, .rms_db(), .peak(),
                 .dominant_frequency(low=20, high=20000) -> Hz
      SILENCE_DB                           below this level a recording is silence
      silent_stretches(recording, window=0.05) -> start times (s) of the
                                           windows of that length below SILENCE_DB
      read_take(path) -> Recording         a take's left channel (any format sox reads)
      soxi(flag, path) -> str              what soxi says, e.g. "-c" for the channels

Files and waiting
      downloads_dir() -> pathlib.Path     the XDG download directory
      wait_for_file(directory, pattern="*", timeout=10) -> pathlib.Path
      wait_until(predicate, timeout, interval=0.1, message="") -> the first
                                           truthy value of predicate()
"""

import atexit
import ctypes
import ctypes.util
import os
import pathlib
import re
import signal
import subprocess
import tempfile
import time
import wave

import gi
import numpy  # Debian python3-numpy, listed in scripts/setup.sh

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
# The first start on a fresh machine builds GStreamer's registry and the
# shader caches; later starts map the window within a second.
START_TIMEOUT = 60.0
DOCUMENT_URI = "vornix://localhost/index.html"
SILENCE_DB = -60.0

# D-Bus calls to the program give up after 10 s instead of hanging a test.
Atspi.set_timeout(10000, 30000)

# Programs started and not yet stopped, ended when the tests end however
# they end; run.sh also ends those listed in _PROGRAMS (one file per PID)
# should this process be killed outright.
_running = {}
_PROGRAMS = pathlib.Path(os.environ["VORNIX_TEST_ROOT"]) / "programs" if os.environ.get("VORNIX_TEST_ROOT") else None


def _stop_all():
    for program in list(_running.values()):
        program.stop()


def _on_terminate(signum, _frame):
    _stop_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


atexit.register(_stop_all)
signal.signal(signal.SIGTERM, _on_terminate)


def wait_until(predicate, timeout, interval=0.1, message=""):
    """Calls predicate until it returns a truthy value, which is returned.

    Fails with AssertionError after timeout seconds. Exceptions raised by
    predicate count as "not yet" (the accessible tree changes under us)."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            result = predicate()
            if result:
                return result
        except (GLib.Error, RuntimeError, ValueError, AttributeError) as error:
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:g}s waiting for {message or predicate}{detail}")
        time.sleep(interval)


def _fold(text):
    return " ".join((text or "").split()).casefold()


def _run(args, timeout=10, check=True):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=check)


class Vornix:
    """One run of the program; see the module's text for the API."""

    _runs = 0

    def __init__(self, binary=None, args=()):
        binary = binary or os.environ.get("VORNIX_BINARY") or "build/vornix"
        path = pathlib.Path(binary)
        self.binary = path if path.is_absolute() else REPO / path
        self.args = list(args)
        self.process = None
        self.application = None
        self.frame = None
        self.document = None
        self._log_path = None
        self._window_id = None

    # -- lifecycle ---------------------------------------------------------

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def pid(self):
        return self.process.pid

    def start(self, timeout=START_TIMEOUT):
        Vornix._runs += 1
        logs = pathlib.Path(os.environ.get("VORNIX_TEST_ROOT") or tempfile.gettempdir()) / "logs"
        logs.mkdir(parents=True, exist_ok=True)
        self._log_path = logs / f"vornix-{os.getpid()}-{Vornix._runs}.log"
        with open(self._log_path, "wb") as log:
            self.process = subprocess.Popen(
                [str(self.binary), *self.args],
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                start_new_session=True,  # its own process group, ended by PID
            )
        _running[self.pid] = self
        if _PROGRAMS:
            _PROGRAMS.mkdir(exist_ok=True)
            (_PROGRAMS / str(self.pid)).touch()
        try:
            self._wait_started(timeout)
        except AssertionError as error:
            self.stop()
            raise AssertionError(f"{error}\n--- vornix output:\n{self.log()[-3000:]}") from None
        except BaseException:
            self.stop()
            raise
        return self

    def _wait_started(self, timeout):
        deadline = time.monotonic() + timeout

        def remaining():
            return max(0.1, deadline - time.monotonic())

        def application():
            self._check_running()
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                child = desktop.get_child_at_index(i)
                if child is not None and child.get_process_id() == self.pid:
                    return child
            return None

        self.application = wait_until(application, remaining(), 0.2, "the program on the accessibility bus")
        return self.wait_document(remaining())

    def wait_document(self, timeout=START_TIMEOUT):
        """Waits for the document to load and run its start sequence (at
        start, and again after the page was started over)."""
        deadline = time.monotonic() + timeout

        def remaining():
            return max(0.1, deadline - time.monotonic())

        def loaded():
            # Looked up afresh each time: a web process that ends while the
            # page loads takes its accessibles with it.
            self._check_running()
            self.frame = self._first(self.application, "frame")
            self.document = self.frame and self._first(self.frame, "document web")
            return self.document and self.document_uri() and "busy" not in self.states(self.document)

        wait_until(loaded, remaining(), 0.1, "the document to load")
        # The start sequence runs in the document's load event and rewrites
        # the status line (MIDI and sensor status) at once: its visible sign.
        # A status that happens to read as it started gives up after 3 s.
        starting = _fold("MIDI: Not connected | Sensors: Not active (Hold steady and click 'Calibrate Sensors')")
        try:
            wait_until(lambda: not _fold(self._status_line()).startswith(starting), min(3.0, remaining()), 0.1)
        except AssertionError:
            pass
        return self

    def web_processes(self):
        """PIDs of the program's live web processes."""
        rows = [line.split(None, 3) for line in _run(["ps", "-e", "-o", "pid=,ppid=,stat=,comm="]).stdout.splitlines()]
        family, found, grew = {str(self.pid)}, set(), True
        while grew:
            grew = False
            for pid, parent, stat, name in rows:
                if pid not in family and parent in family:
                    family.add(pid)
                    grew = True
                    if name.startswith("WebKitWebProces") and not stat.startswith("Z"):
                        found.add(int(pid))
        return found

    def _status_line(self):
        for node in self._walk(self.document):
            if node.get_role_name() in ("paragraph", "section", "static") and "MIDI:" in self.text(node):
                return self.text(node)
        return ""

    def _check_running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"vornix exited with status {self.process.returncode}:\n{self.log()}")

    def stop(self):
        """Ends the program's process group (the web processes with it)."""
        if self.process is None:
            return
        pgid = self.process.pid
        for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
            try:
                os.killpg(pgid, sig)
            except ProcessLookupError:
                break
            try:
                self.process.wait(wait)
            except subprocess.TimeoutExpired:
                continue
            # The host is gone; its helpers may still be ending.
            try:
                os.killpg(pgid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            break
        self.process.wait(5)
        _running.pop(self.pid, None)
        if _PROGRAMS:
            (_PROGRAMS / str(self.pid)).unlink(missing_ok=True)

    def wait_exit(self, timeout=15):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"vornix still running {timeout:g}s later") from None

    def log(self):
        try:
            return self._log_path.read_text(errors="replace")
        except (OSError, AttributeError):
            return ""

    # -- the accessible tree ----------------------------------------------

    @staticmethod
    def _walk(root):
        stack = [root]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            yield node
            count = node.get_child_count()
            stack.extend(node.get_child_at_index(i) for i in reversed(range(count)))

    def _matches(self, node, role, name, id):
        if role is not None and node.get_role_name() != role:
            return False
        if name is not None and _fold(node.get_name()) != _fold(name):
            return False
        if id is not None and self.attributes(node).get("id") != id:
            return False
        return True

    def find_all(self, role=None, name=None, id=None, within=None):
        root = within or self.application
        return [node for node in self._walk(root) if self._matches(node, role, name, id)]

    def _first(self, root, role=None, name=None, id=None):
        return next((node for node in self._walk(root) if self._matches(node, role, name, id)), None)

    def find(self, role=None, name=None, id=None, within=None, timeout=10):
        def first():
            self._check_running()
            return self._first(within or self.application, role, name, id)

        what = ", ".join(f"{k}={v!r}" for k, v in (("role", role), ("name", name), ("id", id)) if v is not None)
        return wait_until(first, timeout, 0.2, f"an accessible with {what}")

    def control(self, id, timeout=10):
        return self.find(id=id, within=self.document, timeout=timeout)

    def document_uri(self):
        return Atspi.Document.get_document_attribute_value(self.document, "URI") or ""

    @staticmethod
    def name(acc):
        return acc.get_name() or ""

    @staticmethod
    def role(acc):
        return acc.get_role_name()

    @staticmethod
    def attributes(acc):
        return acc.get_attributes() or {}

    @staticmethod
    def states(acc):
        return {state.value_nick for state in acc.get_state_set().get_states()}

    def is_checked(self, acc):
        return "checked" in self.states(acc)

    @staticmethod
    def text(acc):
        text = acc.get_text_iface()
        if text is not None:
            return Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))
        return acc.get_name() or ""

    def _target(self, target, role="push button"):
        return self.find(role, name=target, within=self.document) if isinstance(target, str) else target

    # -- acting -----------------------------------------------------------

    def press(self, target, wait=True):
        acc = self._target(target)
        names = [Atspi.Action.get_action_name(acc, i) for i in range(Atspi.Action.get_n_actions(acc))]
        for wanted in ("press", "click", "activate", "toggle", "jump"):
            if wanted in names:
                index = names.index(wanted)
                break
        else:
            assert names, f"{self.role(acc)} {self.name(acc)!r} has no action"
            index = 0
        if wait:
            assert Atspi.Action.do_action(acc, index), f"{names[index]!r} on {self.name(acc)!r} was refused"
        else:
            _send_without_reply(acc.path, "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (index,)))

    def set_value(self, target, value):
        acc = self._target(target, "slider")
        assert Atspi.Value.set_current_value(acc, float(value)), f"{self.name(acc)!r} refused the value {value}"

    def value(self, target):
        return Atspi.Value.get_current_value(self._target(target, "slider"))

    def wait_name(self, target, name, timeout=5):
        acc = self._target(target)
        return wait_until(lambda: _fold(self.name(acc)) == _fold(name), timeout, 0.1,
                          f"{self.name(acc)!r} to read {name!r}")

    def _options(self, select):
        menus = [select.get_child_at_index(i) for i in range(select.get_child_count())]
        menu = next((m for m in menus if m is not None and m.get_role_name() == "menu"), select)
        return menu, [menu.get_child_at_index(i) for i in range(menu.get_child_count())]

    def choose(self, select, option):
        select = self._target(select, "combo box")
        menu, options = self._options(select)
        names = [_fold(self.name(o)) for o in options]
        assert _fold(option) in names, f"{self.name(select)!r} has no option {option!r}: {names}"
        assert Atspi.Selection.select_child(menu, names.index(_fold(option))), \
            f"{self.name(select)!r} refused the option {option!r}"
        wait_until(lambda: _fold(self.selected_option(select)) == _fold(option), 5, 0.1,
                   f"{option!r} to be selected")

    def selected_option(self, select):
        select = self._target(select, "combo box")
        menu, options = self._options(select)
        for option in options:
            if "selected" in self.states(option):
                return self.name(option)
        return self.name(select)

    # -- the menu -----------------------------------------------------------

    def menu_bar(self, timeout=10):
        return self.find("menu bar", within=self.frame, timeout=timeout)

    def menu_titles(self):
        bar = self.menu_bar()
        return [self.name(bar.get_child_at_index(i)) for i in range(bar.get_child_count())]

    def menu(self, *path):
        """Activates a menu item by its path of names, e.g. ("File", "Close Window")."""
        node = self.menu_bar()
        for index, title in enumerate(path):
            role = ("menu",) if index < len(path) - 1 else ("menu item", "check menu item", "radio menu item")
            children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
            match = [c for c in children if c is not None and c.get_role_name() in role
                     and _fold(self.name(c)).replace("_", "") == _fold(title)]
            assert match, f"no menu entry {title!r} under {path[:index] or 'the menu bar'}: " \
                          f"{[self.name(c) for c in children if c is not None]}"
            node = match[0]
        self.press(node)

    # -- the X window -------------------------------------------------------

    def window_id(self, timeout=10):
        def search():
            self._check_running()
            found = _run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)], check=False).stdout
            for wid in (int(w) for w in found.split()):
                if _run(["xdotool", "getwindowname", str(wid)], check=False).stdout.strip() == "Vornix":
                    return wid
            return None

        if self._window_id is None:
            self._window_id = wait_until(search, timeout, 0.2, "the mapped window \"Vornix\"")
        return self._window_id

    def geometry(self):
        info = _run(["xwininfo", "-id", str(self.window_id())]).stdout

        def field(label):
            return int(re.search(rf"^\s*{label}:\s*(-?\d+)", info, re.M).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def close_window(self):
        """Sends the window the close request a window manager sends."""
        _send_delete_window(self.window_id())

    def context_menu(self):
        wid = str(self.window_id())
        _, _, width, height = self.geometry()
        _run(["xdotool", "mousemove", "--window", wid, str(width // 2), str(height - 8), "click", "3"])

    def key(self, keys):
        wid = str(self.window_id())
        _run(["xdotool", "windowfocus", "--sync", wid])
        _run(["xdotool", "key", "--clearmodifiers", keys])

    def messages(self):
        # Only the program's top-level windows: the page's tree is busy.
        application = self.application
        windows = (application.get_child_at_index(i) for i in range(application.get_child_count()))
        return [window for window in windows
                if window is not None and window.get_role_name() == "alert"]

    def dismiss_message(self):
        self.press(self.find(role="push button", name="OK", within=self.messages()[0]))

    def screenshot(self, path):
        _run(["import", "-window", str(self.window_id()), str(path)], timeout=30)


# -- AT-SPI calls that do not wait for their answer ----------------------------

_a11y_bus = None


def _accessibility_bus():
    global _a11y_bus
    if _a11y_bus is None:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        _a11y_bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    return _a11y_bus


def _owner_of(path):
    """The accessibility bus connection that serves the object at path."""
    bus = _accessibility_bus()
    names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                          None, GLib.VariantType("(as)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    for name in (n for n in names if n.startswith(":")):
        try:
            pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
            if pid == os.getpid():
                continue  # our own connections answer nothing while we wait

            bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), None,
                          Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
            return name
        except GLib.Error:
            continue
    raise AssertionError(f"no connection serves {path}")


def _send_without_reply(path, interface, method, parameters):
    message = Gio.DBusMessage.new_method_call(_owner_of(path), path, interface, method)
    message.set_body(parameters)
    message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
    bus = _accessibility_bus()
    bus.send_message(message, Gio.DBusSendMessageFlags.NONE)
    bus.flush_sync(None)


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


# -- sound ----------------------------------------------------------------------

class Recording:
    """Mono samples in -1..1 at rate samples per second."""

    def __init__(self, samples, rate):
        self.samples = samples
        self.rate = rate

    @property
    def seconds(self):
        return len(self.samples) / self.rate

    def rms_db(self):
        if len(self.samples) == 0:
            return -120.0
        rms = float(numpy.sqrt(numpy.mean(numpy.square(self.samples))))
        return max(-120.0, 20 * numpy.log10(rms)) if rms > 0 else -120.0

    def peak(self):
        return float(numpy.max(numpy.abs(self.samples))) if len(self.samples) else 0.0

    def is_silent(self):
        return self.rms_db() < SILENCE_DB

    def dominant_frequency(self, low=20.0, high=20000.0):
        """The strongest spectral component in [low, high] Hz, refined between bins."""
        samples = self.samples - numpy.mean(self.samples)
        size = 1 << int(numpy.ceil(numpy.log2(len(samples) * 4)))  # zero-padded: a finer grid
        spectrum = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples)), size))
        bin_hz = self.rate / size
        first, last = max(1, int(low / bin_hz)), min(len(spectrum) - 2, int(high / bin_hz) + 1)
        peak = first + int(numpy.argmax(spectrum[first:last + 1]))
        a, b, c = numpy.log(spectrum[peak - 1:peak + 2] + 1e-12)
        shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
        return float((peak + shift) * bin_hz)

    def __repr__(self):
        return f"<Recording {self.seconds:.2f}s at {self.rms_db():.1f} dBFS>"


def silent_stretches(recording, window=0.05):
    """Start times (s) of the consecutive windows of `window` seconds that are silence."""
    size = max(1, int(recording.rate * window))
    starts = range(0, len(recording.samples) - size + 1, size)
    return [round(start / recording.rate, 2) for start in starts
            if Recording(recording.samples[start:start + size], recording.rate).is_silent()]


def soxi(flag, path):
    """What `soxi flag` says about a sound file, e.g. "-c" for its channels."""
    return subprocess.run(["soxi", flag, str(path)], capture_output=True, text=True, check=True,
                          timeout=30).stdout.strip()


def read_take(path):
    """A take as sox reads it: the left channel as floats, and the rate."""
    raw = subprocess.run(["sox", str(path), "-t", "f32", "-e", "floating-point", "-"],
                         capture_output=True, check=True, timeout=60).stdout
    channels = int(soxi("-c", path))
    samples = numpy.frombuffer(raw, dtype="<f4").reshape(-1, channels)[:, 0].astype(numpy.float64)
    return Recording(samples, int(soxi("-r", path)))


def _read_wav(path):
    with wave.open(str(path), "rb") as wav:
        rate, channels, width = wav.getframerate(), wav.getnchannels(), wav.getsampwidth()
        frames = wav.readframes(wav.getnframes())
    assert width == 2, f"expected 16-bit samples, got {8 * width}-bit"
    samples = numpy.frombuffer(frames, dtype="<i2").astype(numpy.float64) / 32768.0
    return Recording(samples.reshape(-1, channels).mean(axis=1), rate)


class Recorder:
    """Records the null sink's monitor for a number of seconds in the background."""

    def __init__(self, seconds, source="vsink.monitor", rate=48000):
        self.seconds = seconds
        self._file = tempfile.NamedTemporaryFile(suffix=".wav", delete=False)
        self._file.close()
        self._args = ["sox", "-q", "-t", "pulseaudio", source, "-r", str(rate), "-c", "1", "-b", "16",
                      "-e", "signed-integer", self._file.name, "trim", "0", f"{seconds:g}"]
        self._process = None

    def start(self):
        self._process = subprocess.Popen(self._args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return self

    def wait(self):
        try:
            _, error = self._process.communicate(timeout=self.seconds + 15)
            assert self._process.returncode == 0, f"sox failed: {error.decode(errors='replace')}"
            return _read_wav(self._file.name)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
            raise AssertionError("sox did not finish recording") from None
        finally:
            os.unlink(self._file.name)


def record(seconds):
    return Recorder(seconds).start().wait()


def listen_until(predicate, timeout=10, chunk=0.5):
    """Records chunks until predicate(recording) holds; returns that recording."""
    deadline = time.monotonic() + timeout
    while True:
        recording = record(chunk)
        if predicate(recording):
            return recording
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:g}s listening; last chunk {recording!r}")


# -- files ----------------------------------------------------------------------

def downloads_dir():
    return pathlib.Path(os.environ.get("VORNIX_TEST_DOWNLOADS") or pathlib.Path.home() / "Downloads")


def wait_for_file(directory, pattern="*", timeout=10):
    directory = pathlib.Path(directory)
    return wait_until(lambda: next(iter(sorted(directory.glob(pattern))), None), timeout, 0.1,
                      f"a file {pattern!r} in {directory}")


