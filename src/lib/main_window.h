#pragma once
// The window `main`: a GtkApplicationWindow holding the web view that shows
// the instrument, the standard application menu and its commands, and the
// page services the host gives the document.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.h"
#include "lib/gobject_ptr.h"

namespace vornix {

// What the window does with a navigation the document asks for.
enum class NavigationChoice {
  Stay,         // load it in the window (the app-local origin, blob: and data: downloads)
  OpenOutside,  // an outside web page: hand it to the system's browser
  Block,        // anything else: ignored
};

// `newWindow`: the document asked for a new window (target="_blank",
// window.open); the instrument keeps its one window.
NavigationChoice chooseNavigation(std::string_view uri, bool newWindow);

// Whether the web view composites its layers (WebKit's accelerated
// compositing) rather than painting each change into one picture.
// `requested`: the VORNIX_COMPOSITING environment variable ("on" or "off";
// unset or anything else leaves the choice to the machine), `hasGpu`: the
// machine has a GPU render node. Without a GPU, compositing runs through
// software GL, where recomposing the window for every animation frame costs
// far more than painting the changed parts.
bool useCompositing(const char* requested, bool hasGpu);

// Whether the machine has a DRM render node (/dev/dri/renderD*).
bool hasGpuRenderNode();

// The window icon as a pixbuf sharing the icon's static pixels; empty when
// there is no icon.
GObjectPtr<GdkPixbuf> iconPixbuf(const WindowIcon& icon);

// Installs the application's actions (about, quit), the menubar and the
// keyboard shortcuts of every menu command.
void installApplicationMenu(GtkApplication* app, const AppContext& context);

class MainWindow {
 public:
  // Creates the window for `app` from `context`, points its web view at the
  // document on the app-local origin of `web` and shows it, focused.
  // `context` and `web` must outlive the window.
  MainWindow(GtkApplication* app, const AppContext& context, WebKitWebContext* web);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_.get(); }

 private:
  static void installActions(MainWindow& self);
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data);
  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer data);

  // Starts the document over in a new web process, once the current signal
  // handler has returned. (A reload inside the same web process leaves the
  // old document's audio graph behind in that process, about 29 MB a time.)
  void startAfresh();

  const AppContext& context_;
  const std::string documentUrl_;
  bool freshLoad_ = false;   // the next navigation is startAfresh's own reload
  guint freshStart_ = 0;     // pending idle source of startAfresh, or 0
  gint64 lastRecovery_ = 0;  // monotonic time of the last restart after a crash
  GtkWindow* window_;        // owned by the application's window list
  // Our own references, so that the view and its content manager outlive the
  // page services below even while GTK tears the window down.
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  // Page services (bridges to platform facilities), destroyed with the window
  // before the view they talk to. Any owning pointer converts to this.
  std::vector<std::shared_ptr<void>> services_;
};

}  // namespace vornix
