// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/glib_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace vornix {
namespace {

using std::chrono::milliseconds;

// Runs the default main context until `done` holds or a second has passed.
template <typename Done>
void iterateUntil(Done done) {
  // Iterations do not block (FALSE), so the deadline is checked even when no source is ready and a
  // failing test ends.
  const gint64 deadline = g_get_monotonic_time() + G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// Runs the default main context for `ms` milliseconds.
void iterateFor(int ms) {
  // The monotonic clock counts microseconds: 30 ms become 30000.
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

TEST(SourceId, ARunOnceSourceRunsOnceIsForgottenAndMayArmItselfAgain) {
  SourceId source;
  int runs = 0;
  std::optional<bool> activeWhileRunning;
  source.runOnceAfter(milliseconds(5), [&] {
    ++runs;
    activeWhileRunning = source.active();
    // The holder has already let go of the running source here, so arming it again does not cancel
    // the callback in progress.
    if (runs == 1) source.runOnceWhenIdle([&] { ++runs; });
  });
  EXPECT_TRUE(source.active());
  iterateUntil([&] { return runs == 2; });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(activeWhileRunning, false);
  EXPECT_FALSE(source.active());
  iterateFor(30);
  EXPECT_EQ(runs, 2);
}

TEST(SourceId, ResettingReplacingOrDestroyingTheHolderCancelsWhatItHeld) {
  int cancelled = 0;
  int replacement = 0;
  {
    SourceId source;
    source.runOnceAfter(milliseconds(5), [&] { ++cancelled; });
    source.reset();
    EXPECT_FALSE(source.active());
    source.runOnceAfter(milliseconds(5), [&] { ++cancelled; });
    source.runOnceWhenIdle([&] { ++replacement; });
    iterateUntil([&] { return replacement == 1; });
    // Still pending when the scope closes, so this one tests the destructor.
    source.runOnceAfter(milliseconds(5), [&] { ++cancelled; });
  }
  iterateFor(30);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(replacement, 1);

  // A callback that destroys its own holder.
  auto owner = std::make_unique<SourceId>();
  bool ran = false;
  // The callback uses its captures after the holder is gone, so they must outlive the holder's
  // destruction.
  owner->runOnceWhenIdle([&] {
    owner.reset();
    ran = true;
  });
  iterateUntil([&] { return ran; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(owner, nullptr);
}

}  // namespace
}  // namespace vornix
