// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's modal message (alert) as a GTK message dialog: a window of its
// own, modal to the instrument's, that assistive technology reads out and
// whose button a screen reader can press. (The web view's own dialog is drawn
// inside the page, where a screen reader cannot reach it, and it silences the
// page's whole accessible tree until it is gone.) The page's script waits
// until the dialog is dismissed, however that happens.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vornix {

// Shows the alerts of `view` over `window`; other script dialogs keep the web
// view's default. The handler is connected with `window` as its data, so
// g_signal_handlers_disconnect_by_data(view, window) removes it.
void installAlertDialog(GtkWindow* window, WebKitWebView* view);

}  // namespace vornix
