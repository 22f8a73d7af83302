// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The keyboard-shortcuts window (Ctrl+?, Help ▸ Keyboard Shortcuts): the
// instrument's own keys, as the page acts on them, and the window's
// shortcuts from the application menu.

#include <gtk/gtk.h>

#include <span>

namespace vornix {

// One key of the instrument: a GTK accelerator name and what it does.
struct InstrumentKey {
  const char* accelerator;
  const char* title;
};

// The page's key table (document/ui/key_table.js), in its order, compiled in
// at build time.
std::span<const InstrumentKey> instrumentKeys();

// Opens the shortcuts window over `parent` (may be null).
void showShortcutsWindow(GtkWindow* parent);

}  // namespace vornix
