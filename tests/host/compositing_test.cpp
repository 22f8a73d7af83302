// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/compositing.h"

#include <gtest/gtest.h>

namespace vornix {
namespace {

TEST(Compositing, CompositesWithAGpuUnlessTheEnvironmentSaysOtherwise) {
  struct Case {
    const char* requested;
    bool hasGpu;
    bool composite;
  };
  const Case cases[] = {
      {nullptr, true, true}, {nullptr, false, false}, {"", true, true},
      {"", false, false},    {"on", false, true},     {"off", true, false},
      {"ON", false, false},  {"yes", true, true},     {"1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(useCompositing(c.requested, c.hasGpu), c.composite)
        << (c.requested ? c.requested : "(unset)") << " gpu=" << c.hasGpu;
  }
}

}  // namespace
}  // namespace vornix
