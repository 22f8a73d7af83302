// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the sound output meets the sound engine: anything that renders
// stereo audio on demand. The output drives it; the engine is one.

#include <cstddef>

namespace vornix {

class RenderSource {
 public:
  virtual ~RenderSource() = default;
  // Called off the real-time thread, before the first render and again when
  // the device's rate changes; no render runs meanwhile. `maxFrames` bounds
  // every later render's `frames`.
  virtual void prepare(double sampleRate, std::size_t maxFrames) = 0;
  // Called on the real-time thread: fill `frames` samples of each channel.
  virtual void render(float* left, float* right, std::size_t frames) noexcept = 0;
};

}  // namespace vornix
