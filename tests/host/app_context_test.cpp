// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <string>

namespace vornix {
namespace {

TEST(AppContext, HoldsTheApplicationsConfiguration) {
  const AppContext c = buildAppContext();
  const auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
  struct Row {
    const char* field;
    std::string actual;
    std::string expected;
  };
  const Row rows[] = {
      {"product name", c.identity.productName, "Vornix"},
      {"version text", c.identity.version, "0.1.0"},
      {"identifier", c.identity.identifier, "com.vornix.dev"},
      {"package name", c.package.name, "Vornix"},
      {"package version major", std::to_string(c.package.version.major), "0"},
      {"package version minor", std::to_string(c.package.version.minor), "1"},
      {"package version patch", std::to_string(c.package.version.patch), "0"},
      {"package pre-release", c.package.version.preRelease, ""},
      {"authors", c.package.authors.size() == 1 ? c.package.authors[0] : "?", "you"},
      {"description is one line",
       yes(!c.package.description.empty() && c.package.description.find('\n') == std::string::npos),
       "yes"},
      {"window label", c.window.label, "main"},
      {"window title", c.window.title, "Vornix"},
      {"window document", c.window.document, "/index.html"},
      {"window width", std::to_string(c.window.width), "800"},
      {"window height", std::to_string(c.window.height), "600"},
      {"window resizable", yes(c.window.resizable), "yes"},
      {"window focused", yes(c.window.focused), "yes"},
      {"developer tools", yes(c.window.developerTools), "no"},
      {"icon width", std::to_string(c.icon.width), "192"},
      {"icon height", std::to_string(c.icon.height), "192"},
      {"icon bytes", std::to_string(c.icon.rgba.size()), "147456"},
      {"asset keys", c.assets.entries().size() == 1 ? c.assets.entries().begin()->first : "?",
       "/index.html"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
}

TEST(AppContext, WindowIconIsTheBadgeWithTransparentCorners) {
  const WindowIcon icon = buildAppContext().icon;
  // Stops the test here on a wrong size, since the reads below index the pixels without a bounds
  // check.
  ASSERT_EQ(icon.rgba.size(), 192u * 192u * 4u);
  // Rows follow each other without padding, four bytes a pixel with alpha last: (96, 12) is pixel
  // 12 * 192 + 96 = 2400, so its alpha is byte 9603.
  const auto alpha = [&](int x, int y) { return icon.rgba[(std::size_t(y) * 192 + x) * 4 + 3]; };
  // The four outermost pixels, then two points 20 pixels in from opposite corners, as 191 - 20 =
  // 171.
  for (const auto& [x, y] :
       {std::pair{0, 0}, {191, 0}, {0, 191}, {191, 191}, {20, 20}, {171, 171}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  // The badge itself is opaque, and not a single flat colour.
  EXPECT_EQ(alpha(96, 96), 255);
  EXPECT_EQ(alpha(96, 12), 255);  // the ring at the top
  bool varied = false;
  // Walks pixel by pixel from the second one and stops at the first whose leading colour byte
  // differs from that of the centre pixel.
  for (std::size_t i = 4; i < icon.rgba.size() && !varied; i += 4) {
    varied = icon.rgba[i] != icon.rgba[(96 * 192 + 96) * 4];
  }
  EXPECT_TRUE(varied);
}

TEST(AppContext, ParsesSemanticVersionsStrictly) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> parsed;
  };
  // The expected fields are major, minor, patch, pre-release and build, so "1.0.0-rc.1+001" gives
  // "rc.1" and "001". A leading zero is refused in a version number and in a numeric pre-release
  // part, but kept in the build text. The last case has a major number too large for 32 bits,
  // which must be refused rather than wrapped.
  const Case cases[] = {
      {"0.1.0", SemanticVersion{0, 1, 0, "", ""}},
      {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", SemanticVersion{1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build.5", SemanticVersion{1, 0, 0, "", "build.5"}},
      {"1.0.0-rc.1+001", SemanticVersion{1, 0, 0, "rc.1", "001"}},
      {"", std::nullopt},
      {"0.1", std::nullopt},
      {"0.1.0.0", std::nullopt},
      {"01.1.0", std::nullopt},
      {"0.1.x", std::nullopt},
      {"v0.1.0", std::nullopt},
      {"0.1.0-", std::nullopt},
      {"0.1.0-01", std::nullopt},
      {"0.1.0-a..b", std::nullopt},
      {"0.1.0+", std::nullopt},
      {"0.1.0 ", std::nullopt},
      {"-1.0.0", std::nullopt},
      {"99999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSemanticVersion(c.text), c.parsed) << c.text;
}

}  // namespace
}  // namespace vornix
