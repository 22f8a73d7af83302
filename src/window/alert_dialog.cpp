// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/alert_dialog.h"

namespace vornix {
namespace {

gboolean showScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  GtkWindow* window = static_cast<GtkWindow*>(data);
  // The page's text is passed as an argument to "%s", so percent signs in it are shown and not
  // read as a format.
  GtkWidget* box = gtk_message_dialog_new(
      window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(window));
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  // The script goes on once the dialog is gone: answered, closed, or taken
  // down with the window.
  g_signal_connect_data(
      box, "destroy", G_CALLBACK(+[](GtkWidget*, WebKitScriptDialog* pending) {
        // The reference taken at connection still holds here; it is dropped when the handler's
        // closure is released.
        webkit_script_dialog_close(pending);
      }),
      webkit_script_dialog_ref(dialog),
      +[](gpointer pending, GClosure*) {
        webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(pending));
      },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(box);
  // Tells WebKit the alert is handled, so it does not show its own.
  return TRUE;
}

}  // namespace

void installAlertDialog(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(showScriptDialog), window);
}

}  // namespace vornix
