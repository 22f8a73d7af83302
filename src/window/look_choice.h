// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// View › Animation: how much the instrument's look moves ("full", "calm", or
// "desktop": calm when the desktop asks for reduced animation), and what the
// page is told of the desktop.
//
// The page decides the look and keeps the choice with its remembered
// settings; the host passes it the menu's choice, the desktop's setting
// (GTK's gtk-enable-animations, which the web view reports to the page only
// as it stood when the page started) and whether anybody can see the window
// (a window covered by others still counts as shown to the web view), and
// shows in the menu the choice the page reports.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vornix {

// The page's reply, if it names one of the three choices.
std::optional<std::string> animationChoice(std::string_view reply);

// The host's word on the desktop for the page: JSON { desktop, unseen }.
std::string desktopWord(bool animationsEnabled, bool covered);

// Adds the stateful action "win.animation" (a string: the choice) to
// `window`, acting on the page `view` shows, and keeps the page told of the
// desktop's setting and of the window being covered. Acts for as long as the
// returned pointer lives.
std::shared_ptr<void> installLookChoice(GtkWindow* window, WebKitWebView* view);

}  // namespace vornix
