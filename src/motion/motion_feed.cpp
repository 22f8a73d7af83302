// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/motion_feed.h"

#include <charconv>
#include <iostream>
#include <string_view>
#include <utility>

#include "origin/local_origin.h"

namespace vornix {
namespace {

// About 60 readings a second.
constexpr guint kIntervalMs = 16;

void appendNumber(std::string& out, double value) {
  // The shortest exact form of a double needs at most 24 characters, as in
  // "-2.2250738585072014e-308", so 32 are enough.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc() ? end : buffer);
}

}  // namespace

// A reading of x 0, y 9.8, z 0.5 at 16 ms ends the script with
// "{x:0,y:9.8,z:0.5},interval:16}));".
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

MotionFeed::MotionFeed(WebKitWebView* view, Accelerometer accelerometer)
    : view_(view), accelerometer_(std::move(accelerometer)) {
  // Read only while the view is on screen.
  g_signal_connect(view_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<MotionFeed*>(self)->start();
                   }),
                   this);
  g_signal_connect(
      view_, "unmap",
      G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<MotionFeed*>(self)->stop(); }), this);
  // A view that is already mapped will not send "map" again until it is hidden and shown.
  if (gtk_widget_get_mapped(GTK_WIDGET(view_))) start();
}

MotionFeed::~MotionFeed() {
  stop();
  // Both handlers carry a raw pointer to this object, so they must go before it does.
  g_signal_handlers_disconnect_by_data(view_, this);
}

void MotionFeed::start() {
  // A second timer would overwrite the id of the first, which `stop` could then no longer remove.
  if (timer_ == 0 && !failed_) timer_ = g_timeout_add(kIntervalMs, &MotionFeed::tick, this);
}

void MotionFeed::stop() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

gboolean MotionFeed::tick(gpointer data) {
  auto& feed = *static_cast<MotionFeed*>(data);
  const auto reading = feed.accelerometer_.read();
  if (!reading) {
    std::cerr << "vornix: the accelerometer at " << feed.accelerometer_.device().string()
              << " gave no valid reading; motion input stopped\n";
    feed.failed_ = true;
    // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared here to keep `stop` from
    // removing it again.
    feed.timer_ = 0;
    return G_SOURCE_REMOVE;
  }
  // Asked at each tick, because the view can navigate while the timer runs. The colon must follow
  // directly, so a longer scheme that merely begins with the same letters does not match.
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

}  // namespace vornix
