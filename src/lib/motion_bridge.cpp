/*
 * Feeds accelerometer readings to the page as `devicemotion` events. Installation first looks for
 * a sensor and adds nothing without one; otherwise it injects the event class and returns a feed
 * that the caller keeps alive. The feed's GLib timer runs while the view is mapped: each tick
 * takes a reading, turns it into a line of JavaScript and evaluates that in the page. One failed
 * reading ends the feed for good.
 */
#include "lib/motion_bridge.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <string_view>

#include "lib/local_origin.h"

namespace vornix {

// Leaves a `DeviceMotionEvent` that the engine already has untouched. `triple` keeps a missing
// group null and fills missing axes with null, so `{x: 1}` becomes `{x: 1, y: null, z: null}`,
// frozen so that listeners cannot alter it.
const char* const kDeviceMotionEventScript = R"JS((() => {
  if ('DeviceMotionEvent' in window) return;
  const triple = (value, names) =>
    value == null ? null : Object.freeze(Object.fromEntries(names.map((n) => [n, value[n] ?? null])));
  class DeviceMotionEvent extends Event {
    #acceleration;
    #accelerationIncludingGravity;
    #rotationRate;
    #interval;
    constructor(type, init = {}) {
      super(type, init);
      this.#acceleration = triple(init.acceleration, ['x', 'y', 'z']);
      this.#accelerationIncludingGravity = triple(init.accelerationIncludingGravity, ['x', 'y', 'z']);
      this.#rotationRate = triple(init.rotationRate, ['alpha', 'beta', 'gamma']);
      this.#interval = Number(init.interval ?? 0);
    }
    get acceleration() { return this.#acceleration; }
    get accelerationIncludingGravity() { return this.#accelerationIncludingGravity; }
    get rotationRate() { return this.#rotationRate; }
    get interval() { return this.#interval; }
  }
  Object.defineProperty(window, 'DeviceMotionEvent', {
    value: DeviceMotionEvent, writable: true, configurable: true, enumerable: false,
  });
})();)JS";

namespace {

// About 60 readings a second.
constexpr guint kIntervalMs = 16;

void appendNumber(std::string& out, double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc() ? end : buffer);
}

// The feed of one web view; the window keeps it while the view exists.
class MotionFeed {
 public:
  MotionFeed(WebKitWebView* view, Accelerometer accelerometer)
      : view_(view), accelerometer_(std::move(accelerometer)) {
    // Read only while the view is on screen.
    g_signal_connect(view_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<MotionFeed*>(self)->start();
                     }),
                     this);
    g_signal_connect(view_, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<MotionFeed*>(self)->stop();
                     }),
                     this);
    // A view that is already mapped sends no `map` signal now, so the timer is started here.
    if (gtk_widget_get_mapped(GTK_WIDGET(view_))) start();
  }
  MotionFeed(const MotionFeed&) = delete;
  MotionFeed& operator=(const MotionFeed&) = delete;
  ~MotionFeed() {
    // The timer and the signal handlers both hold a raw pointer to this object, so both must go
    // before it does.
    stop();
    g_signal_handlers_disconnect_by_data(view_, this);
  }

  void start() {
    // A running timer is kept, so a repeated call adds no second one; after a failure, mapping the
    // view again does not restart it.
    if (timer_ == 0 && !failed_) timer_ = g_timeout_add(kIntervalMs, &MotionFeed::tick, this);
  }
  void stop() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
  }

 private:
  static gboolean tick(gpointer data) {
    auto& feed = *static_cast<MotionFeed*>(data);
    const auto reading = feed.accelerometer_.read();
    if (!reading) {
      std::cerr << "vornix: the accelerometer at " << feed.accelerometer_.device().string()
                << " gave no valid reading; motion input stopped\n";
      feed.failed_ = true;
      // Returning `G_SOURCE_REMOVE` destroys the source, so its id is forgotten first; otherwise
      // `stop()` would try to remove a source that no longer exists.
      feed.timer_ = 0;
      return G_SOURCE_REMOVE;
    }
    // The URI is null until something is loaded. The colon is checked too, so that a longer scheme
    // which merely begins with `kLocalScheme` does not match.
    const char* uri = webkit_web_view_get_uri(feed.view_);
    // Readings go only to the instrument's own document.
    if (uri != nullptr && std::string_view(uri).starts_with(kLocalScheme) &&
        std::string_view(uri).substr(kLocalScheme.size()).starts_with(':')) {
      const std::string script = deviceMotionDispatchScript(*reading, kIntervalMs);
      webkit_web_view_evaluate_javascript(feed.view_, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
    return G_SOURCE_CONTINUE;
  }

  WebKitWebView* view_;  // outlives this feed
  Accelerometer accelerometer_;
  guint timer_ = 0;
  bool failed_ = false;
};

}  // namespace

// A reading of 0, 0, 9.81 at 16 ms gives
// `{accelerationIncludingGravity:{x:0,y:0,z:9.81},interval:16}` as the event's init; the fields
// left out read as null in the injected class.
std::string deviceMotionDispatchScript(const Acceleration& reading, double intervalMs) {
  std::string script =
      "window.dispatchEvent(new DeviceMotionEvent('devicemotion',"
      "{accelerationIncludingGravity:{x:";
  appendNumber(script, reading.x);
  script += ",y:";
  appendNumber(script, reading.y);
  script += ",z:";
  appendNumber(script, reading.z);
  script += "},interval:";
  appendNumber(script, intervalMs);
  script += "}));";
  return script;
}

std::shared_ptr<void> installMotionBridge(WebKitWebView* view, WebKitUserContentManager* content,
                                          const char* sysfsRoot) {
  auto accelerometer = Accelerometer::find(sysfsRoot);
  // Without a sensor the result is empty and the page's globals stay as they were.
  if (!accelerometer) return {};

  WebKitUserScript* script =
      webkit_user_script_new(kDeviceMotionEventScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  return std::make_shared<MotionFeed>(view, std::move(*accelerometer));
}

}  // namespace vornix
