// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the instrument's window lets its document go: its own origin stays in
// the window, outside web pages open in the system's browser, and everything
// else is refused.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace vornix {

// What the window does with a navigation the document asks for.
enum class NavigationChoice {
  Stay,         // load it in the window (the app-local origin, blob: and data: downloads)
  OpenOutside,  // an outside web page: hand it to the system's browser
  Block,        // anything else: ignored
};

// `newWindow`: the document asked for a new window (target="_blank",
// window.open); the instrument keeps its one window.
NavigationChoice chooseNavigation(std::string_view uri, bool newWindow);

// Carries out the choice for one navigation (or new-window) decision of the
// web view in `window`: uses it, opens it in the system's browser, or
// ignores it.
void applyNavigationChoice(GtkWindow* window, WebKitPolicyDecision* decision,
                           WebKitNavigationAction* action, bool newWindow);

}  // namespace vornix
