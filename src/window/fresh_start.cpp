// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/fresh_start.h"

#include <iostream>
#include <utility>

namespace vornix {

FreshStart::FreshStart(WebKitWebView* view, std::string documentUrl, Stopped stopped)
    : view_(view), documentUrl_(std::move(documentUrl)), stopped_(std::move(stopped)) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
}

FreshStart::~FreshStart() { g_signal_handlers_disconnect_by_data(view_, this); }

bool FreshStart::interceptReload(WebKitNavigationAction* action, WebKitPolicyDecision* decision) {
  // Our own reload into a fresh process passes; it is the first navigation
  // the new process asks about.
  if (std::exchange(freshLoad_, false)) return false;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_RELOAD) {
    return false;
  }
  // Every reload (the view's context menu, the page's own script) starts the
  // document over in a fresh web process, so memory stays flat however often
  // the player reloads.
  webkit_policy_decision_ignore(decision);
  start();
  return true;
}

// A web process that crashed or ran out of memory takes the instrument's
// page with it: start the document again, at once the first time and after
// a growing wait when it keeps failing (a document that fails at once would
// otherwise loop). Our own fresh starts end their process by the API.
void FreshStart::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& self = *static_cast<FreshStart*>(data);
  const PageStop why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageStop::OutOfMemory
                                                                          : PageStop::Crashed;
  const auto delay = self.backoff_.crashed(std::chrono::microseconds(g_get_monotonic_time()));
  std::cerr << "vornix: the page's web process "
            << (why == PageStop::OutOfMemory ? "exceeded its memory limit" : "crashed")
            << "; starting the page again in " << delay.count() << " s\n";
  if (self.stopped_) self.stopped_(why, delay);
  if (delay.count() == 0) {
    self.start();
    return;
  }
  self.restartLater_.runOnceAfter(delay, [&self] { self.start(); });
}

void FreshStart::start() {
  restartLater_.reset();
  if (idle_.active()) return;
  idle_.runOnceWhenIdle([this] {
    // Ends the current web process (if one runs) with all it holds; the
    // reload below starts a new one on the same history entry, so the view's
    // history never grows and offers no Back or Forward.
    webkit_web_view_terminate_web_process(view_);
    if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_))) {
      freshLoad_ = true;
      webkit_web_view_reload(view_);
    } else {
      webkit_web_view_load_uri(view_, documentUrl_.c_str());
    }
  });
}

}  // namespace vornix
