// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/sound_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vornix::audio {
namespace {

// What the page hears, written short: "missing: <reason>", "lost: <reason>",
// "back", or "-" for nothing.
std::string told(const std::optional<Notice>& notice) {
  if (!notice) return "-";
  switch (notice->kind) {
    case OutputNotice::Missing:
      return "missing: " + notice->reason;
    case OutputNotice::Lost:
      return "lost: " + notice->reason;
    case OutputNotice::Back:
      return notice->reason.empty() ? "back" : "back with a reason";
  }
  return "?";
}

struct Step {
  ServerLink link;
  std::string reason;
};

// Each case: the connection's reports in order, what the page hears after
// each, and what a page loading after the last hears.
TEST(SoundServerState, TellsThePageOnceWhenTheOutputGoesAndWhenItComesBack) {
  using enum ServerLink;
  const std::string notRunning = std::string("missing: ") + kNotRunning;
  const std::string wentAway = std::string("lost: ") + kWentAway;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> notices;
    std::string atLoad;
  };
  const Case cases[] = {
      {"a server from the start: nothing to tell", {{Connected, ""}}, {"-"}, "-"},
      {"no server at start, then one",
       {{Unreachable, ""}, {Unreachable, ""}, {Connected, ""}},
       {notRunning, "-", "back"},
       "-"},
      {"no server yet", {{Unreachable, ""}, {Unreachable, ""}}, {notRunning, "-"}, notRunning},
      {"the server goes away and comes back",
       {{Connected, ""}, {Lost, ""}, {Unreachable, ""}, {Connected, ""}},
       {"-", wentAway, "-", "back"},
       "-"},
      // A page loaded meanwhile has a fresh context: for it the server is
      // missing, not lost.
      {"gone, while a page loads",
       {{Connected, ""}, {Lost, ""}},
       {"-", wentAway},
       std::string("missing: ") + kWentAway},
      {"the server goes away twice",
       {{Connected, ""}, {Lost, ""}, {Connected, ""}, {Lost, ""}, {Connected, ""}},
       {"-", wentAway, "back", wentAway, "back"},
       "-"},
      {"a failed attempt right after a connection counts as a loss",
       {{Connected, ""}, {Unreachable, ""}},
       {"-", wentAway},
       std::string("missing: ") + kWentAway},
      {"the connection's own reason is kept",
       {{Unreachable, "the sound server refused the connection"}, {Unreachable, ""}},
       {"missing: the sound server refused the connection", "-"},
       "missing: the sound server refused the connection"},
      {"a connection reported twice is told nothing more",
       {{Connected, ""}, {Connected, ""}},
       {"-", "-"},
       "-"},
  };
  for (const auto& c : cases) {
    SoundServerState state;
    std::vector<std::string> notices;
    for (const auto& step : c.steps) notices.push_back(told(state.onLink(step.link, step.reason)));
    EXPECT_EQ(notices, c.notices) << c.what;
    EXPECT_EQ(told(state.atLoad()), c.atLoad) << c.what;
  }
}

}  // namespace
}  // namespace vornix::audio
