// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The feed of accelerometer readings into one web view: while the view is
// shown, the accelerometer is read at about 60 Hz and each reading is
// dispatched to the instrument's own document as a `devicemotion` event
// carrying `accelerationIncludingGravity`. A reading that fails stops it.

#include <webkit2/webkit2.h>

#include <string>

#include "motion/iio_reader.h"

namespace vornix {

/** The script that dispatches one reading to the page as a `devicemotion` event. */
std::string deviceMotionDispatchScript(const Acceleration& reading, double intervalMs);

class MotionFeed {
 public:
  // Feeds `view`, which must outlive the feed.
  MotionFeed(WebKitWebView* view, Accelerometer accelerometer);
  MotionFeed(const MotionFeed&) = delete;
  MotionFeed& operator=(const MotionFeed&) = delete;
  ~MotionFeed();

 private:
  void start();
  void stop();
  static gboolean tick(gpointer data);

  WebKitWebView* view_;
  Accelerometer accelerometer_;
  guint timer_ = 0;
  bool failed_ = false;
};

}  // namespace vornix
