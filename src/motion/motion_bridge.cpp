// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/motion_bridge.h"

#include <memory>
#include <utility>

#include "motion/motion_feed.h"

namespace vornix {

std::shared_ptr<void> installMotionBridge(WebKitWebView* view, WebKitUserContentManager* content,
                                          const char* sysfsRoot) {
  auto accelerometer = Accelerometer::find(sysfsRoot);
  if (!accelerometer) return {};

  WebKitUserScript* script =
      webkit_user_script_new(kDeviceMotionEventScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference to the script.
  webkit_user_script_unref(script);

  return std::make_shared<MotionFeed>(view, std::move(*accelerometer));
}

}  // namespace vornix
