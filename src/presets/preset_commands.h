// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The File menu's preset commands: New, Open Preset… and Save Preset….
//
// The page owns the settings: it gathers them into a preset's text, checks a
// preset's text and applies it all or nothing, returns to the starting
// values, and shows the preset's name in its title (which the window
// follows). The host asks it through a request event in the page's world and
// awaits its reply; it chooses the files with the desktop's own dialogs,
// reads and writes them (atomically) and tells the player what went wrong,
// naming the file.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace vornix {

// Adds the actions "win.new-preset", "win.open-preset" and "win.save-preset"
// to `window`, acting on the page `view` shows. They act for as long as the
// returned pointer lives.
std::shared_ptr<void> installPresetCommands(GtkWindow* window, WebKitWebView* view);

}  // namespace vornix
