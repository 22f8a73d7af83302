// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/audio_latency.h"

#include <algorithm>
#include <charconv>

namespace vornix::audio {
namespace {

// Latencies the instrument reaches by itself: the default doubled, up to the cap.
bool isAdaptiveStep(int ms) {
  for (int step = kDefaultLatencyMs; step <= kMaxAdaptiveLatencyMs; step *= 2) {
    if (step == ms) return true;
  }
  return false;
}

constexpr std::string_view kRememberedKey = "latency-ms=";

}  // namespace

std::optional<int> parseLatencyMs(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int ms = 0;
  std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ms < kMinLatencyMs || ms > kMaxLatencyMs) return std::nullopt;
  return ms;
}

LatencyChoice chooseLatency(std::optional<std::string_view> vornixSetting,
                            std::optional<std::string_view> pulseSetting,
                            std::optional<std::string_view> remembered) {
  LatencyChoice choice;
  const auto userSetting = [&](std::optional<std::string_view> text, const char* name) {
    if (!text) return false;
    if (const auto ms = parseLatencyMs(*text)) {
      choice.ms = *ms;
      choice.source = LatencySource::User;
      return true;
    }
    if (choice.rejected.empty()) choice.rejected = name;
    return false;
  };
  if (userSetting(vornixSetting, "VORNIX_LATENCY_MS")) return choice;
  if (userSetting(pulseSetting, "PULSE_LATENCY_MSEC")) return choice;
  if (remembered) {
    if (const auto ms = parseRemembered(*remembered)) {
      choice.ms = *ms;
      choice.source = LatencySource::Remembered;
    }
  }
  return choice;
}

std::string formatRemembered(int ms) {
  return std::string(kRememberedKey) + std::to_string(ms) + "\n";
}

std::optional<int> parseRemembered(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.starts_with(kRememberedKey)) continue;
    const auto ms = parseLatencyMs(line.substr(kRememberedKey.size()));
    return ms && isAdaptiveStep(*ms) ? ms : std::nullopt;
  }
  return std::nullopt;
}

SinkTiming sinkTimingFor(int ms) {
  const std::int64_t bufferUs = std::int64_t{ms} * 1000;
  return {bufferUs, std::max<std::int64_t>(bufferUs / 4, 500)};
}

bool carriesAudioOutput(std::string_view threadName) {
  // "webaudioSrcTask<n>" pulls each render quantum from the page's audio
  // thread, "webaudioSrc:src" pushes it on to the sink; "threaded-ml" is the
  // sound server client's loop that answers the server's requests for data.
  // (Linux keeps the first 15 characters of a thread's name.)
  return threadName.starts_with("webaudioSrc") || threadName == "threaded-ml";
}

std::optional<int> LatencyGovernor::onReport(const StreamReport& report) {
  if (decided_) return std::nullopt;
  // Underruns new since the last report happened at most at this playing time.
  for (std::uint32_t i = underruns_; i < report.underruns; ++i) recent_.push_back(report.playingMs);
  underruns_ = std::max(underruns_, report.underruns);
  while (!recent_.empty() && report.playingMs - recent_.front() > kPileUpWindowMs) {
    recent_.pop_front();
  }

  if (recent_.size() >= kPileUpCount && current_ < kMaxAdaptiveLatencyMs) {
    decided_ = true;
    return std::min(current_ * 2, kMaxAdaptiveLatencyMs);
  }
  if (underruns_ == 0 && report.playingMs >= kCleanRunMs && current_ > kDefaultLatencyMs) {
    decided_ = true;
    return std::max(current_ / 2, kDefaultLatencyMs);
  }
  return std::nullopt;
}

}  // namespace vornix::audio
