// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_bridge/take_tap.h"

#include <algorithm>
#include <iostream>
#include <span>

namespace vornix {

namespace {

// How often the ring is emptied: a few kilobytes of frames at a time.
constexpr guint kDrainMs = 40;
constexpr std::size_t kBlockFrames = 8192;

std::span<const std::uint8_t> bytesOf(const float* samples, std::size_t count) {
  return {reinterpret_cast<const std::uint8_t*>(samples), count * sizeof(float)};
}

}  // namespace

TakeTap::TakeTap(audio_engine::FrameRing& ring, TakeRequests& takes, std::function<double()> rate,
                 std::function<void(const TakeRequests::Refusal&)> refused)
    : ring_(ring),
      takes_(takes),
      rate_(std::move(rate)),
      refused_(std::move(refused)),
      block_(2 * kBlockFrames),
      dropped_(ring.dropped()) {
  takes_.feedWith({[this]() -> std::uint32_t {
    drain();
    return static_cast<std::uint32_t>(rate_());
  }});
  timer_.reset(g_timeout_add(
      kDrainMs,
      +[](gpointer data) -> gboolean {
        static_cast<TakeTap*>(data)->drain();
        return G_SOURCE_CONTINUE;
      },
      this));
}

TakeTap::~TakeTap() {
  timer_.reset();
  drain();
  takes_.feedWith({});
}

void TakeTap::rateChanged() {
  drain();
  takes_.engineRateIs(static_cast<std::uint32_t>(rate_()));
}

void TakeTap::drain() {
  const bool feeding = takes_.engineRecording();
  while (true) {
    const std::size_t frames = ring_.read(block_.data(), kBlockFrames);
    if (frames == 0) break;
    if (feeding)
      for (const auto& refusal : takes_.feedEngine(bytesOf(block_.data(), 2 * frames)))
        refused_(refusal);
  }
  // What the ring could not hold came after what it held: silence of its length.
  const std::size_t dropped = ring_.dropped();
  std::size_t lost = dropped - dropped_;
  dropped_ = dropped;
  if (!feeding || lost == 0) return;
  overruns_ += lost;
  std::cerr << "vornix: a take lost " << lost
            << " frames the host could not write in time; silence stands in for them\n";
  std::fill(block_.begin(), block_.end(), 0.0f);
  while (lost > 0 && takes_.engineRecording()) {
    const std::size_t frames = std::min(lost, kBlockFrames);
    for (const auto& refusal : takes_.feedEngine(bytesOf(block_.data(), 2 * frames)))
      refused_(refusal);
    lost -= frames;
  }
}

}  // namespace vornix
