// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/audio_latency.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/audio_report.h"

namespace vornix::audio {
namespace {

TEST(LatencySetting, OnlyWholeMillisecondsInRangeCount) {
  const struct {
    const char* text;
    std::optional<int> ms;
  } cases[] = {
      {"10", 10},
      {"2", 2},
      {"1000", 1000},
      {"0040", 40},
      {"1", std::nullopt},
      {"1001", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {" 10", std::nullopt},
      {"10 ", std::nullopt},
      {"10ms", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"0x10", std::nullopt},
      {"12.5", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseLatencyMs(c.text), c.ms) << "\"" << c.text << "\"";
  }
}

TEST(LatencyChoice, TheUsersSettingWinsThenTheRememberedThenTheDefault) {
  using S = LatencySource;
  const auto none = std::nullopt;
  const struct {
    std::optional<std::string_view> vornix, pulse, remembered;
    int ms;
    LatencySource source;
    std::string rejected;
  } cases[] = {
      {none, none, none, kDefaultLatencyMs, S::Default, ""},
      {"25", none, "latency-ms=40\n", 25, S::User, ""},
      {none, "30", "latency-ms=40\n", 30, S::User, ""},
      {"25", "30", none, 25, S::User, ""},
      {none, none, "latency-ms=40\n", 40, S::Remembered, ""},
      // A setting that holds no latency is named, and the next source decides.
      {"fast", "30", none, 30, S::User, "VORNIX_LATENCY_MS"},
      {"fast", none, "latency-ms=20\n", 20, S::Remembered, "VORNIX_LATENCY_MS"},
      {none, "0", none, kDefaultLatencyMs, S::Default, "PULSE_LATENCY_MSEC"},
      {"", "", none, kDefaultLatencyMs, S::Default, "VORNIX_LATENCY_MS"},
      // Damaged memory is forgotten.
      {none, none, "latency-ms=abc\n", kDefaultLatencyMs, S::Default, ""},
  };
  for (const auto& c : cases) {
    const auto choice = chooseLatency(c.vornix, c.pulse, c.remembered);
    SCOPED_TRACE(std::string(c.vornix.value_or("-")) + " / " + std::string(c.pulse.value_or("-")) +
                 " / " + std::string(c.remembered.value_or("-")));
    EXPECT_EQ(choice.ms, c.ms);
    EXPECT_EQ(choice.source, c.source);
    EXPECT_EQ(choice.rejected, c.rejected);
    EXPECT_EQ(choice.adaptive(), c.source != S::User);
  }
}

TEST(RememberedLatency, KeepsOnlyLatenciesTheInstrumentReachesByItself) {
  for (const int ms : {10, 20, 40, 80}) {
    EXPECT_EQ(parseRemembered(formatRemembered(ms)), ms);
  }
  const struct {
    const char* text;
    std::optional<int> ms;
  } cases[] = {
      {"# learned\nlatency-ms=20\n", 20},  // other lines are skipped
      {"latency-ms=40", 40},               // no final newline
      {"latency-ms=15\n", std::nullopt},   // not a step of its own
      {"latency-ms=160\n", std::nullopt},  // beyond the fallback's cap
      {"latency-ms=5\n", std::nullopt},    // below the default
      {"latency-ms=\n", std::nullopt},
      {"latency_ms=20\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRemembered(c.text), c.ms) << c.text;
}

TEST(SinkTiming, AsksForTheLatencyAndWritesInQuarters) {
  EXPECT_EQ(sinkTimingFor(10), (SinkTiming{10'000, 2'500}));
  EXPECT_EQ(sinkTimingFor(80), (SinkTiming{80'000, 20'000}));
  // Never a period shorter than half a millisecond.
  EXPECT_EQ(sinkTimingFor(2), (SinkTiming{2'000, 500}));
}

TEST(OutputThreads, AreKnownByTheirNames) {
  for (const char* name : {"webaudioSrcTask", "webaudioSrc:src", "threaded-ml"}) {
    EXPECT_TRUE(carriesAudioOutput(name)) << name;
  }
  for (const char* name : {"WebKitWebProces", "e: AudioWorklet", "threaded-ml2", "gmain", "",
                           "webaudio", "pool-WebKitWebP"}) {
    EXPECT_FALSE(carriesAudioOutput(name)) << name;
  }
}

// A run of reports from one web process, and what each one decides.
struct Step {
  std::uint64_t playingMs;
  std::uint32_t underruns;
  std::optional<int> decision;
};

void play(int startMs, const std::vector<Step>& steps) {
  LatencyGovernor governor(startMs);
  for (const auto& step : steps) {
    EXPECT_EQ(governor.onReport({step.playingMs, step.underruns}), step.decision)
        << "at " << step.playingMs << " ms with " << step.underruns << " underruns";
  }
}

TEST(LatencyGovernor, UnderrunsPilingUpDoubleTheLatencyForLaterStarts) {
  SCOPED_TRACE("three within ten seconds");
  play(10, {{1'000, 1, {}}, {5'000, 2, {}}, {9'000, 3, 20}});
  SCOPED_TRACE("three in one report");
  play(20, {{2'000, 0, {}}, {4'000, 3, 40}});
  SCOPED_TRACE("the cap is reached, not passed");
  play(40, {{1'000, 5, 80}});
  play(80, {{1'000, 50, {}}, {600'000, 50, {}}});
}

TEST(LatencyGovernor, ScatteredUnderrunsChangeNothing) {
  // One every eight seconds never makes three within ten.
  std::vector<Step> steps;
  for (std::uint32_t i = 1; i <= 30; ++i) steps.push_back({i * 8'000ULL, i, {}});
  play(10, steps);
  // Two close together, the third too late for them; it piles up with the next two.
  play(10, {{1'000, 2, {}}, {11'500, 3, {}}, {12'000, 5, 20}});
}

TEST(LatencyGovernor, ALongCleanRunHalvesARaisedLatency) {
  play(40, {{60'000, 0, {}}, {kCleanRunMs - 1, 0, {}}, {kCleanRunMs, 0, 20}});
  play(20, {{kCleanRunMs + 5'000, 0, 10}});
  // Not below the default, and not after any underrun at all.
  play(10, {{kCleanRunMs, 0, {}}});
  play(40, {{1'000, 1, {}}, {kCleanRunMs * 3, 1, {}}});
}

TEST(LatencyGovernor, DecidesOncePerWebProcess) {
  // Its own stream keeps the latency it started with: a second pile-up says
  // nothing about the raised latency.
  play(10, {{1'000, 3, 20}, {2'000, 10, {}}, {kCleanRunMs * 2, 10, {}}});
  play(40, {{kCleanRunMs, 0, 20}, {kCleanRunMs + 1'000, 5, {}}});
}

TEST(AudioMessages, CarryTimingAndReportsAndRefuseAnythingElse) {
  const auto roundTrip = [](GVariant* variant, auto read) {
    g_variant_ref_sink(variant);
    auto result = read(variant);
    g_variant_unref(variant);
    return result;
  };
  EXPECT_EQ(roundTrip(timingToVariant(sinkTimingFor(20)), timingFromVariant), sinkTimingFor(20));
  const auto report = roundTrip(reportToVariant({123'456, 7}), reportFromVariant);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->playingMs, 123'456u);
  EXPECT_EQ(report->underruns, 7u);

  EXPECT_FALSE(timingFromVariant(nullptr));
  EXPECT_FALSE(reportFromVariant(nullptr));
  // Wrong shapes, and a buffer that does not hold two periods.
  EXPECT_FALSE(roundTrip(g_variant_new("(ii)", 10'000, 2'500), timingFromVariant));
  EXPECT_FALSE(roundTrip(g_variant_new("(xx)", gint64{3'000}, gint64{2'000}), timingFromVariant));
  EXPECT_FALSE(roundTrip(g_variant_new("(xx)", gint64{3'000}, gint64{0}), timingFromVariant));
  EXPECT_FALSE(roundTrip(g_variant_new("(tu)", guint64{1}, guint32{1}), timingFromVariant));
  EXPECT_FALSE(roundTrip(g_variant_new("(ut)", guint32{1}, guint64{1}), reportFromVariant));
}

}  // namespace
}  // namespace vornix::audio
