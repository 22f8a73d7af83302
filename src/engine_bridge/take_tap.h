// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Takes recorded from the sound engine: the frames the render thread leaves
// in the engine's tap (a lock-free ring) are written, on the main loop, into
// the takes the engine feeds (recordings/take_requests.h). The ring holds
// seconds of sound, so a main loop held up for a while loses nothing; frames
// it could not hold all the same are counted, and the take gets silence of
// their length in their place, so it keeps its true length.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_engine/lock_free.h"
#include "common/glib_source.h"
#include "recordings/take_requests.h"

namespace vornix {

class TakeTap {
 public:
  // `refused` hears of a take whose disk refused its frames (once per take).
  // `rate` is the engine's rate now. All three must outlive the tap.
  TakeTap(audio_engine::FrameRing& ring, TakeRequests& takes, std::function<double()> rate,
          std::function<void(const TakeRequests::Refusal&)> refused);
  // The frames rendered so far go into the takes, which the engine then no
  // longer feeds.
  ~TakeTap();
  TakeTap(const TakeTap&) = delete;
  TakeTap& operator=(const TakeTap&) = delete;

  // Moves what the ring holds into the takes (or drops it when none is fed).
  void drain();

  // The engine's rate changed: what was rendered so far goes into the takes,
  // which get no more frames unless they were begun at the new rate.
  void rateChanged();

  // Frames the ring could not hold while a take was fed.
  std::uint64_t overruns() const { return overruns_; }

 private:
  audio_engine::FrameRing& ring_;
  TakeRequests& takes_;
  const std::function<double()> rate_;
  const std::function<void(const TakeRequests::Refusal&)> refused_;
  std::vector<float> block_;
  std::size_t dropped_ = 0;  // the ring's count when last drained
  std::uint64_t overruns_ = 0;
  SourceId timer_;
};

}  // namespace vornix
