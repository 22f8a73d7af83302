// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/navigation_policy.h"

#include <gtest/gtest.h>

namespace vornix {
namespace {

TEST(NavigationPolicy, KeepsTheInstrumentAndSendsOutsidePagesToTheBrowser) {
  using enum NavigationChoice;
  struct Case {
    const char* uri;
    bool newWindow;
    NavigationChoice choice;
  };
  // Schemes match in either letter case but only as a whole: HTTP opens outside, while httpx is
  // blocked. Text without a scheme, even empty text, is blocked too, and a new window turns Stay
  // into Block.
  const Case cases[] = {
      {"vornix://localhost/index.html", false, Stay},
      {"VORNIX://localhost/", false, Stay},
      {"blob:vornix://localhost/4f1c", false, Stay},  // a take being saved
      {"data:audio/wav;base64,UklGRg==", false, Stay},
      {"about:blank", false, Stay},
      {"https://example.org/manual", false, OpenOutside},
      {"HTTP://example.org/", false, OpenOutside},
      {"https://example.org/", true, OpenOutside},
      {"vornix://localhost/index.html", true, Block},  // one window only
      {"blob:vornix://localhost/4f1c", true, Block},
      {"file:///etc/passwd", false, Block},
      {"javascript:alert(1)", false, Block},
      {"mailto:someone@example.org", false, Block},
      {"ftp://example.org/", false, Block},
      {"httpx://example.org/", false, Block},
      {"no-scheme-at-all", false, Block},
      {"", false, Block},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseNavigation(c.uri, c.newWindow), c.choice) << c.uri << " new=" << c.newWindow;
  }
}

}  // namespace
}  // namespace vornix
