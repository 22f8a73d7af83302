#pragma once
// The application's own commands (About, Quit), its menubar and the keyboard
// shortcuts of every menu command.

#include <gtk/gtk.h>

#include "config/app_context.h"

namespace vornix {

// Installs the application's actions (about, quit), the menubar and the
// keyboard shortcuts of every menu command. `context` must outlive `app`.
void installApplicationMenu(GtkApplication* app, const AppContext& context);

}  // namespace vornix
