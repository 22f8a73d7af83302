// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bar above the web view that tells the player when the instrument's
// page is down: stopped by a crash (and when it starts again), or unable to
// load, each with "Try Again"; and, once a crashed page is back, that the
// sound stopped with it (running things are never kept).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/glib_source.h"
#include "common/gobject_ptr.h"
#include "window/fresh_start.h"

namespace vornix {

class PageStatusBar {
 public:
  // Watches `view` (which must outlive this) for loads of `documentUrl`;
  // `tryAgain` starts the page at once.
  PageStatusBar(WebKitWebView* view, std::string documentUrl, std::function<void()> tryAgain);
  ~PageStatusBar();
  PageStatusBar(const PageStatusBar&) = delete;
  PageStatusBar& operator=(const PageStatusBar&) = delete;

  // The bar, hidden until there is something to tell; to be packed above
  // the view.
  GtkWidget* widget() const { return GTK_WIDGET(bar_.get()); }

  // The page's web process ended (`why`); it starts again after `delay`.
  void stopped(PageStop why, std::chrono::seconds delay);

  // Takes in progress were ended and kept (the page that recorded them went):
  // the bar says where they are, with the crash it tells or on its own.
  void takesKept(const std::vector<std::filesystem::path>& paths);

  // Tells `text` (where a take went, settings that cannot be kept): an
  // error (`type` GTK_MESSAGE_ERROR) stays until closed or replaced, other
  // notes go by themselves after kNoteShown. While the bar tells that the
  // page is down, the text is added to that.
  void note(const std::string& text, GtkMessageType type = GTK_MESSAGE_INFO);

  // A restarted page's note that the sound stopped goes by itself after this.
  static constexpr std::chrono::seconds kNoteShown{30};

 private:
  enum class Telling { Nothing, Stopped, LoadFailed, Restarted };

  void show(Telling telling, GtkMessageType type, const std::string& text);
  void hide();
  void showCountdown();  // the Stopped text, with the time left before the restart
  // A note with Close, of `type`; gone after kNoteShown unless an error.
  void showNote(const std::string& text, GtkMessageType type = GTK_MESSAGE_INFO);
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                             gpointer data);
  static void response(GtkInfoBar*, gint id, gpointer data);

  WebKitWebView* view_;
  const std::string documentUrl_;
  const std::function<void()> tryAgain_;
  GObjectPtr<GtkInfoBar> bar_;  // our own reference, for the signals we disconnect
  GtkWidget* label_;
  GtkWidget* tryAgainButton_;
  GtkWidget* closeButton_;
  Telling telling_ = Telling::Nothing;
  PageStop why_ = PageStop::Crashed;
  bool failedLoad_ = false;  // the current load failed (its finish is no success)
  gint64 restartAt_ = 0;     // monotonic time the pending restart is due
  std::string keptNote_;     // where ended takes went, until the player was told
  SourceId countdown_;       // updates the time left while a restart is pending
  SourceId hideLater_;       // hides the restarted page's note
};

}  // namespace vornix
