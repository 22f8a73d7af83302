# SPDX-License-Identifier: GPL-3.0-or-later
"""The program through AT-SPI, as a screen reader finds it: its window's
frame, the web document and the page's controls, the menu, the page's
modal messages.

Waiting for the page
      app.wait_document(timeout)           wait for the document and its start
                                           sequence again (after the page was
                                           started over); renews app.document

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
      app.status_line() -> str             the page's status line ("MIDI: … | Sensors: …")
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
"""

import os
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from .processes import START_TIMEOUT  # noqa: E402
from .waiting import wait_until  # noqa: E402

DOCUMENT_URI = "vornix://localhost/index.html"

# D-Bus calls to the program give up after 10 s instead of hanging a test.
Atspi.set_timeout(10000, 30000)


def _fold(text):
    return " ".join((text or "").split()).casefold()


class Accessibility:
    """The program's accessible tree. Uses the process part's pid and
    _check_running() (a program that exited fails the wait at once)."""

    application = None
    frame = None
    document = None

    def _wait_started(self, timeout, document=True):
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
        return self.wait_document(remaining()) if document else self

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
            wait_until(lambda: not _fold(self.status_line()).startswith(starting), min(3.0, remaining()), 0.1)
        except AssertionError:
            pass
        return self

    def status_line(self):
        for node in self._walk(self.document):
            if node.get_role_name() in ("paragraph", "section", "static") and "MIDI:" in self.text(node):
                return self.text(node)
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

    def control(self, id, timeout=30):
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

    def menu(self, *path, wait=True):
        """Activates a menu item by its path of names, e.g. ("File", "Close Window").
        With wait=False the call returns at once (for a command that opens a
        dialog and waits for it). Each menu on the path is opened first, as a
        user (or a screen reader following the menu) opens it: GTK activates
        an item of a menu that is not shown through a path of its own, which
        prints critical warnings."""
        node = self.menu_bar()
        for index, title in enumerate(path):
            role = ("menu",) if index < len(path) - 1 else ("menu item", "check menu item", "radio menu item")
            children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
            match = [c for c in children if c is not None and c.get_role_name() in role
                     and _fold(self.name(c)).replace("_", "") == _fold(title)]
            assert match, f"no menu entry {title!r} under {path[:index] or 'the menu bar'}: " \
                          f"{[self.name(c) for c in children if c is not None]}"
            node = match[0]
            if index < len(path) - 1:
                self.press(node)
                first = node.get_child_at_index(0)
                wait_until(lambda: first.get_state_set().contains(Atspi.StateType.SHOWING), 5, 0.05,
                           f"the menu {title!r} to open")
        self.press(node, wait=wait)

    # -- the page's modal messages ------------------------------------------

    def messages(self):
        # Only the program's top-level windows: the page's tree is busy.
        application = self.application
        windows = (application.get_child_at_index(i) for i in range(application.get_child_count()))
        return [window for window in windows
                if window is not None and window.get_role_name() == "alert"]

    def dismiss_message(self):
        self.press(self.find(role="push button", name="OK", within=self.messages()[0]))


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
