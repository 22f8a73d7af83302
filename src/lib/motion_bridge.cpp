#include "lib/motion_bridge.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <string_view>

namespace vornix {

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

// Readings go only to the instrument's own document.
constexpr std::string_view kOwnScheme = "vornix:";

void appendNumber(std::string& out, double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc() ? end : buffer);
}

// The feed of one web view; it lives as long as the view (as its object data).
class MotionFeed {
 public:
  MotionFeed(WebKitWebView* view, Accelerometer accelerometer)
      : view_(view), accelerometer_(std::move(accelerometer)) {}
  MotionFeed(const MotionFeed&) = delete;
  MotionFeed& operator=(const MotionFeed&) = delete;
  ~MotionFeed() { stop(); }

  void start() {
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
      feed.timer_ = 0;
      return G_SOURCE_REMOVE;
    }
    const char* uri = webkit_web_view_get_uri(feed.view_);
    if (uri != nullptr && std::string_view(uri).starts_with(kOwnScheme)) {
      const std::string script = deviceMotionDispatchScript(*reading, kIntervalMs);
      webkit_web_view_evaluate_javascript(feed.view_, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
    return G_SOURCE_CONTINUE;
  }

  WebKitWebView* view_;  // owns this feed
  Accelerometer accelerometer_;
  guint timer_ = 0;
  bool failed_ = false;
};

}  // namespace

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

bool installMotionBridge(WebKitWebView* view, WebKitUserContentManager* content,
                         const char* sysfsRoot) {
  auto accelerometer = Accelerometer::find(sysfsRoot);
  if (!accelerometer) return false;

  WebKitUserScript* script =
      webkit_user_script_new(kDeviceMotionEventScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto feed = std::make_unique<MotionFeed>(view, std::move(*accelerometer));
  MotionFeed* raw = feed.get();
  g_object_set_data_full(G_OBJECT(view), "vornix-motion-feed", feed.release(), [](gpointer data) {
    const std::unique_ptr<MotionFeed> owned(static_cast<MotionFeed*>(data));
  });
  // Read only while the view is on screen.
  auto start = +[](GtkWidget*, gpointer data) { static_cast<MotionFeed*>(data)->start(); };
  auto stop = +[](GtkWidget*, gpointer data) { static_cast<MotionFeed*>(data)->stop(); };
  g_signal_connect(view, "map", G_CALLBACK(start), raw);
  g_signal_connect(view, "unmap", G_CALLBACK(stop), raw);
  g_signal_connect(view, "destroy", G_CALLBACK(stop), raw);
  if (gtk_widget_get_mapped(GTK_WIDGET(view))) raw->start();
  return true;
}

}  // namespace vornix
