// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's own commands (About, Keyboard Shortcuts, Quit), its
// menubar and the keyboard shortcuts of every menu command.

#include <gtk/gtk.h>

#include <span>

#include "config/app_context.h"

namespace vornix {

// A menu command's keyboard shortcut: its action, its group and title in the
// shortcuts window, and its GTK accelerators (at most two, null-terminated).
struct MenuShortcut {
  const char* action;
  const char* group;
  const char* title;
  const char* keys[3];
};

// Every menu command's shortcuts, in the order the shortcuts window lists them.
std::span<const MenuShortcut> menuShortcuts();

// Installs the application's actions (about, shortcuts, quit), the menubar
// and the keyboard shortcuts of every menu command. `context` must outlive
// `app`.
void installApplicationMenu(GtkApplication* app, const AppContext& context);

}  // namespace vornix
