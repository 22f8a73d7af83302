// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/restart_backoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornix {
namespace {

// Each case: the seconds (monotonic) at which the page's web process
// crashed, and the delay before each restart.
TEST(RestartBackoff, BacksOffOverCrashesInARowAndStartsOverOnceSteady) {
  struct Case {
    const char* what;
    std::vector<int> crashes;
    std::vector<int> delays;
  };
  const Case cases[] = {
      {"a first crash restarts at once", {100}, {0}},
      {"crashes in a row back off, then wait 30 s each",
       {0, 2, 4, 12, 45, 80, 113},
       {0, 1, 5, 30, 30, 30, 30}},
      {"a minute up after the last restart starts the count over", {0, 10, 71, 72}, {0, 1, 0, 1}},
      {"just under a minute up does not", {0, 10, 70}, {0, 1, 5}},
      // Restarted at 33 after a 30 s wait: up 47 s at 80, though the last
      // crash was 77 s before.
      {"the wait before a restart is no uptime", {0, 1, 2, 3, 80, 200}, {0, 1, 5, 30, 30, 0}},
      {"crashes at the same moment", {5, 5, 5}, {0, 1, 5}},
  };
  for (const auto& c : cases) {
    RestartBackoff backoff;
    std::vector<int> delays;
    for (const int at : c.crashes) {
      delays.push_back(static_cast<int>(backoff.crashed(std::chrono::seconds(at)).count()));
    }
    EXPECT_EQ(delays, c.delays) << c.what;
  }
}

}  // namespace
}  // namespace vornix
