#include "motion/motion_bridge.h"

#include <memory>
#include <utility>

#include "motion/motion_feed.h"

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

std::shared_ptr<void> installMotionBridge(WebKitWebView* view, WebKitUserContentManager* content,
                                          const char* sysfsRoot) {
  auto accelerometer = Accelerometer::find(sysfsRoot);
  if (!accelerometer) return {};

  WebKitUserScript* script =
      webkit_user_script_new(kDeviceMotionEventScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  return std::make_shared<MotionFeed>(view, std::move(*accelerometer));
}

}  // namespace vornix
