// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instrument's voice as one batch of engine commands, for the benches and
// the output probe: LFO into the oscillator's frequency through a depth gain
// and into the output gain, wave shaper (22050-point curve), low-pass,
// analyser, dry gain and a normalized convolver with a 5 s stereo noise
// impulse into a wet gain, the output gain into the destination and the
// take's tap.

#include <cmath>
#include <random>
#include <vector>

#include "audio_engine/commands.h"

namespace vornix::audio_engine {

inline Batch voice(double rate) {
  std::vector<float> curve(22050);
  for (size_t i = 0; i < curve.size(); ++i)
    curve[i] = static_cast<float>(std::tanh((2.0 * i / curve.size() - 1) * 6));
  const size_t frames = static_cast<size_t>(rate * 5);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<std::vector<float>> impulse(2, std::vector<float>(frames));
  for (auto& channel : impulse)
    for (size_t i = 0; i < frames; ++i)
      channel[i] = uniform(random) * std::exp(-8.f * static_cast<float>(i) / frames);
  auto set = [](NodeId id, ParamName p, double v) { return SetValueAtTime{id, p, v, 0}; };
  return {CreateNode{1, NodeKind::Oscillator},
          set(1, ParamName::Frequency, 330),
          CreateNode{2, NodeKind::Oscillator},
          set(2, ParamName::Frequency, 7),
          CreateNode{3, NodeKind::Gain},
          set(3, ParamName::Gain, 200),
          CreateNode{4, NodeKind::Gain},
          set(4, ParamName::Gain, 0.4),
          CreateNode{5, NodeKind::WaveShaper},
          SetCurve{5, curve},
          CreateNode{6, NodeKind::Biquad},
          set(6, ParamName::Frequency, 2500),
          CreateNode{7, NodeKind::Analyser},
          CreateNode{8, NodeKind::Gain},
          set(8, ParamName::Gain, 0.6),
          CreateBuffer{1, rate, impulse},
          CreateNode{9, NodeKind::Convolver},
          SetBuffer{9, 1},
          CreateNode{10, NodeKind::Gain},
          set(10, ParamName::Gain, 0.4),
          CreateNode{11, NodeKind::Gain},
          set(11, ParamName::Gain, 0.95),
          CreateNode{12, NodeKind::StreamDestination},
          Connect{2, 3, {}},
          Connect{3, 1, ParamName::Frequency},
          Connect{2, 4, {}},
          Connect{4, 11, ParamName::Gain},
          Connect{1, 5, {}},
          Connect{5, 6, {}},
          Connect{6, 7, {}},
          Connect{7, 8, {}},
          Connect{7, 9, {}},
          Connect{9, 10, {}},
          Connect{8, 11, {}},
          Connect{10, 11, {}},
          Connect{11, kDestination, {}},
          Connect{11, 12, {}},
          Start{1, 0},
          Start{2, 0}};
}

}  // namespace vornix::audio_engine
