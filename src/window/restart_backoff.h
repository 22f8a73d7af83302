// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long the instrument's page waits before it starts again after its web
// process ended on its own (a crash, or running out of memory): at once the
// first time, then 1 s, 5 s, and 30 s for every further crash in a row. A
// page that stayed up for a minute since its last start begins the count
// anew. Pure: the caller gives the monotonic time of each crash.

#include <array>
#include <chrono>
#include <cstddef>

namespace vornix {

class RestartBackoff {
 public:
  using Time = std::chrono::microseconds;  // on a monotonic clock
  using Delay = std::chrono::seconds;

  // The delay before the restart after the first, second, third crash in a
  // row; every further crash waits the last.
  static constexpr std::array<Delay, 4> kDelays{Delay(0), Delay(1), Delay(5), Delay(30)};
  // Up this long since its last start, the page counts as steady again.
  static constexpr Delay kSteady{60};

  // Records a crash at `now`; the delay before the page starts again.
  Delay crashed(Time now);

 private:
  std::size_t inARow_ = 0;  // crashes since the page was last steady
  Time lastStart_{0};       // when the last restart was due (its crash + delay)
};

}  // namespace vornix
