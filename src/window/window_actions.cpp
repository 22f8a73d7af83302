// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/window_actions.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/main_window.h"

namespace vornix {
namespace {

// The menu commands acting on the window and its web view.
void executeEditing(MainWindow& self, const char* command) {
  webkit_web_view_execute_editing_command(self.view(), command);
}

// An action entry takes a plain function pointer and has no room for a command of its own, so each
// command becomes a separate instantiation.
template <const char* kCommand>
void editingAction(GSimpleAction*, GVariant*, gpointer data) {
  executeEditing(*static_cast<MainWindow*>(data), kCommand);
}

constexpr char kUndo[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char kRedo[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char kCut[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kCopy[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kPaste[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char kSelectAll[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

void closeAction(GSimpleAction*, GVariant*, gpointer data) {
  gtk_window_close(static_cast<MainWindow*>(data)->window());
}

void minimizeAction(GSimpleAction*, GVariant*, gpointer data) {
  gtk_window_iconify(static_cast<MainWindow*>(data)->window());
}

void fullscreenAction(GSimpleAction* action, GVariant* state, gpointer data) {
  GtkWindow* window = static_cast<MainWindow*>(data)->window();
  if (g_variant_get_boolean(state)) {
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
  // GIO does not store the new state itself when an action has its own change-state handler.
  g_simple_action_set_state(action, state);
}

// Keeps the Full Screen check mark true to the window, whoever changed it.
gboolean windowStateChanged(GtkWidget* window, GdkEventWindowState* event, gpointer) {
  // The same event reports other changes, such as focus or maximizing, which must not touch the
  // action.
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) == 0) return FALSE;
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window), "fullscreen");
  if (action != nullptr) {
    const bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // Setting the state directly does not run fullscreenAction again, so the two handlers cannot
    // loop.
    g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(fullscreen));
  }
  return FALSE;
}

// "fullscreen" has no activate handler: with a boolean state, GIO answers activation by requesting
// the opposite value, which reaches fullscreenAction.
const GActionEntry kWindowActions[] = {
    {"close", closeAction, nullptr, nullptr, nullptr, {}},
    {"undo", editingAction<kUndo>, nullptr, nullptr, nullptr, {}},
    {"redo", editingAction<kRedo>, nullptr, nullptr, nullptr, {}},
    {"cut", editingAction<kCut>, nullptr, nullptr, nullptr, {}},
    {"copy", editingAction<kCopy>, nullptr, nullptr, nullptr, {}},
    {"paste", editingAction<kPaste>, nullptr, nullptr, nullptr, {}},
    {"select-all", editingAction<kSelectAll>, nullptr, nullptr, nullptr, {}},
    {"fullscreen", nullptr, nullptr, "false", fullscreenAction, {}},
    {"minimize", minimizeAction, nullptr, nullptr, nullptr, {}},
};

}  // namespace

void installWindowActions(MainWindow& window) {
  g_action_map_add_action_entries(G_ACTION_MAP(window.window()), kWindowActions,
                                  G_N_ELEMENTS(kWindowActions), &window);
  g_signal_connect(window.window(), "window-state-event", G_CALLBACK(windowStateChanged), nullptr);
}

}  // namespace vornix
