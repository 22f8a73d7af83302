// SPDX-License-Identifier: GPL-3.0-or-later
// The motion bridge in a real web view showing the instrument: readings of a
// fake accelerometer reach the page as `devicemotion` events and play the LFO.
// Needs a display (run under Xvfb, see CMakeLists.txt).

#include "motion/motion_bridge.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "common/gobject_ptr.h"
#include "config/app_context.h"
#include "fake_sysfs.h"
#include "origin/local_origin.h"

namespace vornix {
namespace {

using testing::FakeSysfs;

const AppContext& appContext() {
  static const AppContext context = [] {
    AppContext built = buildAppContext();
    return built;
  }();
  return context;
}

// Runs the main loop until `done` holds or `timeoutMs` have passed.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// A window showing the instrument, with the motion bridge reading `sysfsRoot`.
class Instrument {
 public:
  explicit Instrument(const std::filesystem::path& sysfsRoot)
      : content_(webkit_user_content_manager_new()), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_.get(), nullptr)));
    feed_ = installMotionBridge(view_, content_.get(), sysfsRoot.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, std::string(kDocumentUrl).c_str());
    gtk_widget_show_all(window_);
  }
  ~Instrument() {
    feed_.reset();
    gtk_widget_destroy(window_);
    g_object_unref(view_);
  }
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  bool hasFeed() const { return feed_ != nullptr; }
  void hide() { gtk_widget_hide(window_); }
  void show() { gtk_widget_show(window_); }

  // The value of `script` (an expression) as a string, or "(failed)".
  std::string evaluate(const std::string& script) {
    std::optional<std::string> result;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
          auto& out = *static_cast<std::optional<std::string>*>(data);
          GError* raw = nullptr;
          const GObjectPtr<JSCValue> value(
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &raw));
          const GErrorPtr error(raw);
          if (!value) {
            out = "(failed)";
            return;
          }
          const GCharPtr text(jsc_value_to_string(value.get()));
          out = text.get();
        },
        &result);
    spinUntil([&] { return result.has_value(); }, 10000);
    return result.value_or("(failed)");
  }

  // Waits until `script` evaluates to `expected`; returns the last value seen.
  std::string waitFor(const std::string& script, const std::string& expected,
                      int timeoutMs = 10000) {
    std::string seen;
    spinUntil(
        [&] {
          seen = evaluate(script);
          return seen == expected;
        },
        timeoutMs);
    return seen;
  }

  // Lets `ms` pass with the main loop running.
  void pause(int ms) {
    spinUntil([] { return false; }, ms);
  }

 private:
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_;
  WebKitWebView* view_;
  std::shared_ptr<void> feed_;
};

const std::string kStatus = "document.getElementById('sensorStatus').textContent";
const std::string kLfo =
    "document.getElementById('lfoRate').value + ' ' + document.getElementById('lfoAmp').value";
const std::string kSupported =
    "Supported (Hold steady and click 'Calibrate Sensors', Shake Mode, Freeze Sensor On)";

class MotionBridgeInWebView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    registerLocalOrigin(webkit_web_context_get_default(), appContext().assets);
  }
};

TEST_F(MotionBridgeInWebView, ReadingsPlayTheLfoWhileShownAndABadAttributeStopsThem) {
  FakeSysfs sysfs;
  // 0.02 m/s² per unit: x 2.48, y 5, z 9.8 (lying flat, face up).
  sysfs.device("iio:device0", {{"in_accel_x_raw", "124\n"},
                               {"in_accel_y_raw", "250\n"},
                               {"in_accel_z_raw", "490\n"},
                               {"in_accel_scale", "0.02\n"}});
  Instrument instrument(sysfs.root());
  ASSERT_TRUE(instrument.hasFeed());
  ASSERT_EQ(instrument.waitFor(kStatus, kSupported), kSupported);
  EXPECT_EQ(instrument.evaluate("typeof DeviceMotionEvent"), "function");

  instrument.evaluate("document.getElementById('sensorToggle').click(), 'ok'");
  EXPECT_EQ(instrument.waitFor(kLfo, "12 1"), "12 1");
  sysfs.write("iio:device0", "in_accel_x_raw", "250\n");
  EXPECT_EQ(instrument.waitFor(kLfo, "25 1"), "25 1");

  // Hidden, the window gets no readings; shown again, it does.
  instrument.hide();
  instrument.pause(100);
  sysfs.write("iio:device0", "in_accel_x_raw", "100\n");
  instrument.pause(300);
  EXPECT_EQ(instrument.evaluate(kLfo), "25 1");
  instrument.show();
  EXPECT_EQ(instrument.waitFor(kLfo, "10 1"), "10 1");

  // A malformed attribute ends the feed; the page keeps the last values.
  sysfs.write("iio:device0", "in_accel_y_raw", "bogus\n");
  instrument.pause(200);
  sysfs.write("iio:device0", "in_accel_y_raw", "0\n");
  sysfs.write("iio:device0", "in_accel_x_raw", "0\n");
  instrument.pause(300);
  EXPECT_EQ(instrument.evaluate(kLfo), "10 1");
}

TEST_F(MotionBridgeInWebView, WithoutAnAccelerometerThePageHasNoMotionSupport) {
  FakeSysfs sysfs;
  sysfs.device("iio:device0", {{"in_illuminance_raw", "40\n"}});
  Instrument instrument(sysfs.root());
  EXPECT_FALSE(instrument.hasFeed());
  EXPECT_EQ(instrument.waitFor(kStatus, "Not supported"), "Not supported");
  EXPECT_EQ(instrument.evaluate("typeof DeviceMotionEvent"), "undefined");
}

}  // namespace
}  // namespace vornix
