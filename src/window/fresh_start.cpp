#include "window/fresh_start.h"

#include <iostream>
#include <utility>

namespace vornix {

FreshStart::FreshStart(WebKitWebView* view, std::string documentUrl)
    : view_(view), documentUrl_(std::move(documentUrl)) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
}

FreshStart::~FreshStart() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (idle_ != 0) g_source_remove(idle_);
}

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
// page with it: start the document again, unless the last such restart was
// moments ago (a document that fails at once would otherwise loop).
void FreshStart::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // our own fresh start
  auto& self = *static_cast<FreshStart*>(data);
  const char* what =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  constexpr gint64 kRecoveryPause = 5 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  if (self.lastRecovery_ != 0 && now - self.lastRecovery_ < kRecoveryPause) {
    std::cerr << "vornix: the page's web process " << what << " again; not restarting it\n";
    return;
  }
  self.lastRecovery_ = now;
  std::cerr << "vornix: the page's web process " << what << "; starting the page again\n";
  self.start();
}

void FreshStart::start() {
  if (idle_ != 0) return;
  idle_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto& self = *static_cast<FreshStart*>(data);
        self.idle_ = 0;
        WebKitWebView* view = self.view_;
        // Ends the current web process (if one runs) with all it holds; the
        // reload below starts a new one on the same history entry, so the
        // view's history never grows and offers no Back or Forward.
        webkit_web_view_terminate_web_process(view);
        if (webkit_back_forward_list_get_current_item(
                webkit_web_view_get_back_forward_list(view))) {
          self.freshLoad_ = true;
          webkit_web_view_reload(view);
        } else {
          webkit_web_view_load_uri(view, self.documentUrl_.c_str());
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace vornix
