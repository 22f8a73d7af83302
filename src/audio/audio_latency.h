// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long a buffer the instrument asks the sound server for, and when it
// changes that choice.
//
// The web view plays Web Audio through a GStreamer audio sink that asks the
// server for a 100 ms buffer. The instrument asks for a short one instead
// (kDefaultLatencyMs), unless the user chose a length. Where the machine
// cannot keep up, underruns (heard as clicks) pile up; the next audio start
// then asks for twice as long a buffer, up to kMaxAdaptiveLatencyMs, and a
// long run without a single underrun halves it again, down to the default.
// The choice is remembered between runs.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::audio {

// The buffer asked for when the user chose none and nothing is remembered.
inline constexpr int kDefaultLatencyMs = 10;
// The longest buffer the instrument falls back to by itself.
inline constexpr int kMaxAdaptiveLatencyMs = 80;
// The range a user may choose from.
inline constexpr int kMinLatencyMs = 2;
inline constexpr int kMaxLatencyMs = 1000;

// This many underruns within kPileUpWindowMs of playing raise the latency.
inline constexpr std::uint32_t kPileUpCount = 3;
inline constexpr std::uint64_t kPileUpWindowMs = 10'000;
// This long a run without any underrun lowers a raised latency.
inline constexpr std::uint64_t kCleanRunMs = 10 * 60'000;

// A latency setting: whole milliseconds from kMinLatencyMs to kMaxLatencyMs,
// digits only. Anything else is no setting.
std::optional<int> parseLatencyMs(std::string_view text);

enum class LatencySource {
  User,        // VORNIX_LATENCY_MS, else PULSE_LATENCY_MSEC: kept as given
  Remembered,  // raised or lowered by an earlier run
  Default,
};

struct LatencyChoice {
  int ms = kDefaultLatencyMs;
  LatencySource source = LatencySource::Default;
  // The name of a setting that was set but held no valid latency.
  std::string rejected;

  // Whether underruns may change the latency of later audio starts.
  bool adaptive() const { return source != LatencySource::User; }
};

// The latency the next audio start asks for. `vornixSetting` and
// `pulseSetting` are the values of VORNIX_LATENCY_MS and PULSE_LATENCY_MSEC
// (nullopt when unset); `remembered` is what formatRemembered wrote, if
// anything. A user's setting wins over the remembered choice.
LatencyChoice chooseLatency(std::optional<std::string_view> vornixSetting,
                            std::optional<std::string_view> pulseSetting,
                            std::optional<std::string_view> remembered);

// The remembered choice as the text of its state file, and back. Text that
// holds no latency the instrument could have chosen itself gives nothing.
std::string formatRemembered(int ms);
std::optional<int> parseRemembered(std::string_view text);

// The audio sink's settings for a latency: the buffer it asks the server for
// and the period it writes in (a quarter of the buffer), in microseconds.
struct SinkTiming {
  std::int64_t bufferUs = 0;
  std::int64_t periodUs = 0;
  bool operator==(const SinkTiming&) const = default;
};
SinkTiming sinkTimingFor(int ms);

// Whether a thread of the web process, by its name, carries the audio output
// from the rendering to the sound server: GStreamer's streaming threads of
// the web audio source and the sound server client's own thread.
bool carriesAudioOutput(std::string_view threadName);

// What the web process tells the host about its audio output, counted since
// it started: how long the output has been playing and how many underruns
// the sound server reported.
struct StreamReport {
  std::uint64_t playingMs = 0;
  std::uint32_t underruns = 0;
};

// Decides, from one web process's reports, which latency later audio starts
// should ask for. Decides at most once: the process's own stream keeps the
// latency it started with, so its later reports say nothing about the new one.
class LatencyGovernor {
 public:
  explicit LatencyGovernor(int currentMs) : current_(currentMs) {}

  // The latency for later starts, when this report changes it.
  std::optional<int> onReport(const StreamReport& report);

 private:
  int current_;
  bool decided_ = false;
  std::uint32_t underruns_ = 0;
  // Playing time of each underrun within the pile-up window, oldest first.
  std::deque<std::uint64_t> recent_;
};

}  // namespace vornix::audio
