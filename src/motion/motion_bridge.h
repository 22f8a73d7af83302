// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Feeds the page standard `devicemotion` events from the machine's
// accelerometer, which the web view does not deliver itself.
//
// Where an accelerometer exists, a script injected at document start defines
// `DeviceMotionEvent` (when the web view lacks it), and while the view is
// shown the accelerometer is read at about 60 Hz and each reading is
// dispatched to the page as a `devicemotion` event carrying
// `accelerationIncludingGravity`. Where none exists nothing is installed, so
// the page sees no motion support. A reading that fails stops the feed.

#include <webkit2/webkit2.h>

#include <memory>

#include "motion/iio_reader.h"
#include "motion/motion_feed.h"

namespace vornix {

/** The script that defines `DeviceMotionEvent` where the page lacks it. */
extern const char kDeviceMotionEventScript[];

/**
 * Installs the feed on `view` if an accelerometer is found under `sysfsRoot`;
 * call it before the view loads its document. The feed runs until the
 * returned pointer is released (which must happen while `view` exists); it is
 * empty where there is no accelerometer.
 */
std::shared_ptr<void> installMotionBridge(WebKitWebView* view, WebKitUserContentManager* content,
                                          const char* sysfsRoot = Accelerometer::kDefaultRoot);

}  // namespace vornix
