// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/restart_backoff.h"

#include <algorithm>

namespace vornix {

RestartBackoff::Delay RestartBackoff::crashed(Time now) {
  // Uptime counts from when the restart was due, not from the crash: a page
  // that waited 30 s and then failed at once was not up for 30 s. (A restart
  // asked for early only makes the page look up for less time than it was.)
  if (inARow_ > 0 && now - lastStart_ >= kSteady) inARow_ = 0;
  const Delay delay = kDelays[std::min(inARow_, kDelays.size() - 1)];
  ++inARow_;
  lastStart_ = now + delay;
  return delay;
}

}  // namespace vornix
