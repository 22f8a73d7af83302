// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/audio_output.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

#include "audio/audio_report.h"
#include "common/gobject_ptr.h"

namespace vornix {
namespace {

// The host's keeper of the latency, driven as the web context drives it: a
// web process is about to start, then its extension's reports arrive.
class LatencyKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    directory_ = g_dir_make_tmp("vornix-audio-XXXXXX", &error);
    ASSERT_TRUE(directory_) << error->message;
    stateFile_ = std::string(directory_) + "/vornix/audio-latency";
  }
  void TearDown() override {
    g_remove(stateFile_.c_str());
    g_rmdir((std::string(directory_) + "/vornix").c_str());
    g_rmdir(directory_);
    g_free(directory_);
  }

  AudioSettings settings(std::optional<std::string> vornixLatency = std::nullopt) const {
    return {std::move(vornixLatency), std::nullopt, stateFile_, std::nullopt};
  }

  static bool report(LatencyKeeper& keeper, audio::StreamReport report,
                     const char* name = audio::kReportMessage) {
    GVariant* parameters = g_variant_ref_sink(audio::reportToVariant(report));
    const bool handled = keeper.receive(name, parameters);
    g_variant_unref(parameters);
    return handled;
  }

  std::string remembered() const {
    gchar* contents = nullptr;
    if (!g_file_get_contents(stateFile_.c_str(), &contents, nullptr, nullptr)) return "";
    const GCharPtr owned(contents);
    return contents;
  }

  gchar* directory_ = nullptr;
  std::string stateFile_;
};

TEST_F(LatencyKeeperTest, LearnsFromUnderrunsAndCleanRunsAndRemembersAcrossRuns) {
  {
    LatencyKeeper keeper(settings());
    EXPECT_EQ(keeper.startWebProcess(), audio::sinkTimingFor(audio::kDefaultLatencyMs));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(report(keeper, {2'000, 1}));
    EXPECT_TRUE(report(keeper, {4'000, 3}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "3 underruns with a 10 ms buffer; later audio starts ask for 20 ms"),
              std::string::npos);
    EXPECT_EQ(keeper.choice().ms, 20);
    EXPECT_EQ(remembered(), audio::formatRemembered(20));
    // The running process keeps its timing; the next one gets the new one.
    EXPECT_EQ(keeper.startWebProcess(), audio::sinkTimingFor(20));
    // Messages that are not the audio report are left to others.
    EXPECT_FALSE(report(keeper, {4'000, 3}, "some.other-message"));
  }
  {
    // The next run starts where the last one left off; a long clean run
    // brings it back to the default.
    LatencyKeeper keeper(settings());
    EXPECT_EQ(keeper.choice().ms, 20);
    EXPECT_EQ(keeper.startWebProcess(), audio::sinkTimingFor(20));
    testing::internal::CaptureStderr();
    report(keeper, {audio::kCleanRunMs, 0});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("later audio starts ask for 10 ms"),
              std::string::npos);
    EXPECT_EQ(keeper.choice().ms, audio::kDefaultLatencyMs);
    EXPECT_EQ(remembered(), audio::formatRemembered(audio::kDefaultLatencyMs));
  }
}

TEST_F(LatencyKeeperTest, ReportsOfAPreviousWebProcessAreNotHeldAgainstTheNextOne) {
  LatencyKeeper keeper(settings());
  keeper.startWebProcess();
  report(keeper, {4'000, 2});
  // A reload: the new process's count starts again from nothing.
  keeper.startWebProcess();
  report(keeper, {1'000, 1});
  EXPECT_EQ(keeper.choice().ms, audio::kDefaultLatencyMs);
  EXPECT_EQ(remembered(), "");
}

TEST_F(LatencyKeeperTest, KeepsTheUsersLatencyWhateverHappens) {
  LatencyKeeper keeper(settings("25"));
  EXPECT_EQ(keeper.startWebProcess(), audio::sinkTimingFor(25));
  EXPECT_TRUE(report(keeper, {1'000, 50}));
  EXPECT_EQ(keeper.choice().ms, 25);
  EXPECT_EQ(remembered(), "");
}

TEST_F(LatencyKeeperTest, NamesASettingThatHoldsNoLatency) {
  testing::internal::CaptureStderr();
  LatencyKeeper keeper(settings("5ms"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "VORNIX_LATENCY_MS holds no latency from 2 to 1000 ms"),
            std::string::npos);
  EXPECT_EQ(keeper.choice().ms, audio::kDefaultLatencyMs);
  EXPECT_TRUE(keeper.choice().adaptive());
}

TEST_F(LatencyKeeperTest, SaysSoWhenTheChoiceCannotBeKept) {
  // The state file's directory cannot be made: a file stands in its way.
  ASSERT_TRUE(g_file_set_contents((std::string(directory_) + "/vornix").c_str(), "", 0, nullptr));
  LatencyKeeper keeper(settings());
  keeper.startWebProcess();
  testing::internal::CaptureStderr();
  report(keeper, {1'000, 3});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot keep the audio latency"),
            std::string::npos);
  // The run still uses what it learned.
  EXPECT_EQ(keeper.choice().ms, 20);
  g_remove((std::string(directory_) + "/vornix").c_str());
}

}  // namespace
}  // namespace vornix
