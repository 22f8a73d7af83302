#pragma once
// Starting the instrument's document over in a new web process: on every
// reload, and after the page's web process crashed or ran out of memory. (A
// reload inside the same web process leaves the old document's audio graph
// behind in that process, about 29 MB a time.)

#include <webkit2/webkit2.h>

#include <string>

namespace vornix {

class FreshStart {
 public:
  // Watches `view` (which must outlive this) for a web process that ends;
  // `documentUrl` is loaded when the view has no page to reload.
  FreshStart(WebKitWebView* view, std::string documentUrl);
  ~FreshStart();
  FreshStart(const FreshStart&) = delete;
  FreshStart& operator=(const FreshStart&) = delete;

  // Starts the document over in a new web process, once the current signal
  // handler has returned.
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
  bool freshLoad_ = false;   // the next navigation is start()'s own reload
  guint idle_ = 0;           // pending idle source of start(), or 0
  gint64 lastRecovery_ = 0;  // monotonic time of the last restart after a crash
};

}  // namespace vornix
