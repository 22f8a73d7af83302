# SPDX-License-Identifier: GPL-3.0-or-later
"""Waiting for what happens outside the tests' own process.

      wait_until(predicate, timeout, interval=0.1, message="") -> the first
                                           truthy value of predicate()
"""

import time

from gi.repository import GLib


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
