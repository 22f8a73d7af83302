// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window `main`: a GtkApplicationWindow holding the web view that shows
// the instrument, with the window's menu commands and the page services the
// host gives the document.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "common/gobject_ptr.h"
#include "config/app_context.h"
#include "recordings/take_requests.h"
#include "window/fresh_start.h"
#include "window/page_status_bar.h"

namespace vornix {

class MainWindow {
 public:
  // Creates the window for `app` from `context`, points its web view at the
  // document on the app-local origin of `web` and shows it, focused.
  // `context`, `web` and `takes` (the takes its page records, when the host
  // serves them) must outlive the window.
  MainWindow(GtkApplication* app, const AppContext& context, WebKitWebContext* web,
             TakeRequests* takes = nullptr);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_.get(); }

  // Tells the player `text` in the bar above the page: an error stays until
  // closed or replaced, a note goes by itself.
  void tell(const std::string& text, bool error);

 private:
  // Ends the takes the page left open (it went) and says where they are.
  void keepOpenTakes();
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data);

  const AppContext& context_;
  const std::string documentUrl_;
  TakeRequests* takes_;
  GtkWindow* window_;  // owned by the application's window list
  // Our own references, so that the view and its content manager outlive the
  // page services below even while GTK tears the window down.
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<FreshStart> freshStart_;    // reloads and crash restarts of the view
  std::unique_ptr<PageStatusBar> statusBar_;  // above the view: the page down, and back
  // Page services (bridges to platform facilities), destroyed with the window
  // before the view they talk to. Any owning pointer converts to this.
  std::vector<std::shared_ptr<void>> services_;
};

}  // namespace vornix
