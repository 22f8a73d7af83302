// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audio nodes' signal processing, one render quantum (128 frames) at a
// time, following the Web Audio standard's definitions. Everything here runs
// on the real-time thread once a node is in the graph: no allocation, no
// locks. Objects a node takes (curves, buffers, convolution kernels) are
// swapped in and out by the engine; their owners free them elsewhere.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "audio_engine/commands.h"

class Convproc;

namespace vornix::audio_engine {

inline constexpr size_t kQuantum = 128;
inline constexpr unsigned kMaxChannels = 2;

/** One node's audio for a quantum: 1 or 2 channels of 128 frames. */
struct Bus {
  unsigned channels = 1;
  std::array<std::array<float, kQuantum>, kMaxChannels> data{};
  void clear(unsigned count) noexcept;
  /** Adds `from` by the speaker rules: mono to stereo copies, stereo to mono averages. */
  void mixIn(const Bus& from) noexcept;
};

/** What a quantum's processing needs to know of the context. */
struct RenderContext {
  double rate = 48000;
  double base = 0;     // seconds rendered before the current rate took effect
  uint64_t frame = 0;  // the quantum's first frame at the current rate
  double timeOf(size_t i) const noexcept { return base + static_cast<double>(frame + i) / rate; }
};

/**
 * An a-rate parameter: a value set by setValueAtTime events, plus the
 * summed (mono) output of the nodes connected to it, frame by frame.
 */
class Param {
 public:
  static constexpr size_t kMaxEvents = 64;
  Param(float initial, float min, float max) : value_(initial), min_(min), max_(max) {}

  /** Adds an event; of two for one moment the later one wins. False when full. */
  bool schedule(double time, float value) noexcept;
  /** Fills `values()` for the quantum; `input` is the connected nodes' sum, or null. */
  void compute(const RenderContext& ctx, const float* input) noexcept;
  const std::array<float, kQuantum>& values() const noexcept { return values_; }
  /** True when every value of the last quantum was the same. */
  bool constant() const noexcept { return constant_; }
  void setRange(float min, float max) noexcept {
    min_ = min;
    max_ = max;
  }

 private:
  struct Event {
    double time;
    float value;
  };
  float value_;
  float min_, max_;
  std::array<Event, kMaxEvents> events_{};
  size_t count_ = 0;
  std::array<float, kQuantum> values_{};
  bool constant_ = true;
};

/** Samples shared between the control side and the nodes that play them. */
struct BufferData {
  double rate = 0;
  std::vector<std::vector<float>> channels;
  size_t frames() const noexcept { return channels.empty() ? 0 : channels[0].size(); }
};

/** A configured partitioned convolution of one impulse (zita-convolver). */
class ConvolverKernel {
 public:
  /** Prepares the impulse (scaled by the standard's normalization when asked); off the RT thread.
   */
  ConvolverKernel(const BufferData& impulse, bool normalize, bool offline,
                  std::atomic<uint64_t>* late = nullptr);
  ~ConvolverKernel();
  ConvolverKernel(const ConvolverKernel&) = delete;
  ConvolverKernel& operator=(const ConvolverKernel&) = delete;
  /** Convolves one quantum of `in` into `out`. */
  void process(const Bus& in, Bus& out) noexcept;
  unsigned impulseChannels() const noexcept { return impulseChannels_; }
  float scale() const noexcept { return scale_; }

 private:
  std::unique_ptr<Convproc> proc_;
  unsigned impulseChannels_;
  float scale_;
  bool offline_;
  std::atomic<uint64_t>* late_;  // counts quanta where a partition was not ready in time
};

/** The standard's normalization gain for a convolver impulse. */
float normalizationScale(const BufferData& impulse) noexcept;

class Node {
 public:
  explicit Node(NodeKind kind) : kind_(kind) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind kind() const noexcept { return kind_; }
  /** The node's parameter `name`, or null when it has none by that name. */
  virtual Param* param(ParamName) noexcept { return nullptr; }
  /** Channels the input is mixed to, given the most channels among its sources (0: none). */
  virtual unsigned inputChannels(unsigned widest) const noexcept { return widest ? widest : 1; }
  /** Renders the quantum from `input` (already mixed) and the parameters into `output`. */
  virtual void process(const RenderContext& ctx) noexcept = 0;

  Bus input;
  Bus output;

 private:
  NodeKind kind_;
};

/** Start and stop times of a scheduled source. */
struct Schedule {
  double start = std::numeric_limits<double>::infinity();
  double stop = std::numeric_limits<double>::infinity();
  bool playing(double t) const noexcept { return t >= start && t < stop; }
};

enum class OscType { Sine, Square };

class OscillatorNode final : public Node {
 public:
  OscillatorNode() : Node(NodeKind::Oscillator) {}
  Param* param(ParamName name) noexcept override;
  void process(const RenderContext& ctx) noexcept override;
  void setRate(double rate) noexcept;

  OscType type = OscType::Sine;
  Schedule schedule;
  Param frequency{440.f, -24000.f, 24000.f};
  Param detune{0.f, -153600.f, 153600.f};

 private:
  double phase_ = 0;
  bool begun_ = false;
};

class GainNode final : public Node {
 public:
  GainNode() : Node(NodeKind::Gain) {}
  Param* param(ParamName name) noexcept override {
    return name == ParamName::Gain ? &gain : nullptr;
  }
  void process(const RenderContext& ctx) noexcept override;

  Param gain{1.f, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
};

class BiquadNode final : public Node {
 public:
  BiquadNode() : Node(NodeKind::Biquad) {}
  Param* param(ParamName name) noexcept override;
  void process(const RenderContext& ctx) noexcept override;
  void setRate(double rate) noexcept;

  Param frequency{350.f, 0.f, 24000.f};
  Param detune{0.f, -153600.f, 153600.f};
  Param q{1.f, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};

 private:
  struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::array<State, kMaxChannels> state_{};
};

class WaveShaperNode final : public Node {
 public:
  WaveShaperNode() : Node(NodeKind::WaveShaper) {}
  void process(const RenderContext& ctx) noexcept override;
  std::shared_ptr<const std::vector<float>> curve;
};

class ConvolverNode final : public Node {
 public:
  ConvolverNode() : Node(NodeKind::Convolver) {}
  unsigned inputChannels(unsigned widest) const noexcept override { return widest >= 2 ? 2 : 1; }
  void process(const RenderContext& ctx) noexcept override;
  std::unique_ptr<ConvolverKernel> kernel;
};

/** Passes its input through unchanged (the page reads nothing back from it here). */
class PassNode final : public Node {
 public:
  explicit PassNode(NodeKind kind) : Node(kind) {}
  void process(const RenderContext& ctx) noexcept override;
};

class BufferSourceNode final : public Node {
 public:
  BufferSourceNode() : Node(NodeKind::BufferSource) {}
  unsigned inputChannels(unsigned) const noexcept override { return 1; }
  void process(const RenderContext& ctx) noexcept override;

  std::shared_ptr<const BufferData> buffer;
  bool loop = false;
  Schedule schedule;

 private:
  size_t position_ = 0;
};

/** The speakers, or an offline render's output: its input mixed to `channels`. */
class DestinationNode final : public Node {
 public:
  DestinationNode(NodeKind kind, unsigned channels) : Node(kind), channels_(channels) {}
  unsigned inputChannels(unsigned) const noexcept override { return channels_; }
  void process(const RenderContext&) noexcept override {}

 private:
  unsigned channels_;
};

}  // namespace vornix::audio_engine
