// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting the instrument's document over in a new web process: on every
// reload, and after the page's web process crashed or ran out of memory. (A
// reload inside the same web process leaves the old document's audio graph
// behind in that process, about 29 MB a time.) Crashes in a row wait longer
// and longer before the restart (restart_backoff.h).

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/glib_source.h"
#include "window/restart_backoff.h"

namespace vornix {

// Why the page's web process ended without being asked to.
enum class PageStop { Crashed, OutOfMemory };

class FreshStart {
 public:
  // Told after each such end, with the wait before the page starts again.
  using Stopped = std::function<void(PageStop, std::chrono::seconds delay)>;

  // Watches `view` (which must outlive this) for a web process that ends;
  // `documentUrl` is loaded when the view has no page to reload.
  FreshStart(WebKitWebView* view, std::string documentUrl, Stopped stopped = {});
  ~FreshStart();
  FreshStart(const FreshStart&) = delete;
  FreshStart& operator=(const FreshStart&) = delete;

  // Starts the document over in a new web process, once the current signal
  // handler has returned; a restart waiting after a crash happens now.
  void start();

  // For a navigation action of the view: a reload asked for by anyone but
  // this object is ignored and turned into a fresh start (true); our own
  // reload and every other navigation go on to the navigation policy (false).
  bool interceptReload(WebKitNavigationAction* action, WebKitPolicyDecision* decision);

 private:
  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer data);

  WebKitWebView* view_;
  const std::string documentUrl_;
  const Stopped stopped_;
  bool freshLoad_ = false;  // the next navigation is start()'s own reload
  SourceId idle_;           // pending idle source of start()
  SourceId restartLater_;   // the wait before a restart after a crash
  RestartBackoff backoff_;
};

}  // namespace vornix
