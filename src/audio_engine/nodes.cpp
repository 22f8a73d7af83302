// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_engine/nodes.h"

#include <zita-convolver.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace vornix::audio_engine {

void Bus::clear(unsigned count) noexcept {
  channels = count;
  for (unsigned c = 0; c < count; ++c) data[c].fill(0.f);
}

void Bus::mixIn(const Bus& from) noexcept {
  if (from.channels == channels) {
    for (unsigned c = 0; c < channels; ++c)
      for (size_t i = 0; i < kQuantum; ++i) data[c][i] += from.data[c][i];
  } else if (from.channels == 1) {  // mono to stereo: both channels get it
    for (unsigned c = 0; c < channels; ++c)
      for (size_t i = 0; i < kQuantum; ++i) data[c][i] += from.data[0][i];
  } else {  // stereo to mono: the average
    for (size_t i = 0; i < kQuantum; ++i) data[0][i] += 0.5f * (from.data[0][i] + from.data[1][i]);
  }
}

bool Param::schedule(double time, float value) noexcept {
  if (count_ == kMaxEvents) return false;
  size_t at = count_;
  while (at > 0 && events_[at - 1].time > time) {
    events_[at] = events_[at - 1];
    --at;
  }
  events_[at] = Event{time, value};
  ++count_;
  return true;
}

void Param::compute(const RenderContext& ctx, const float* input) noexcept {
  size_t used = 0;
  constant_ = input == nullptr;
  // An event lands on the frame nearest its time, so a time computed in
  // seconds (a quantum's start plus 10 ms) lands where it was meant despite
  // rounding.
  for (size_t i = 0; i < kQuantum; ++i) {
    const double frame = static_cast<double>(ctx.frame + i) + 0.5;
    while (used < count_ && (events_[used].time - ctx.base) * ctx.rate < frame) {
      if (i > 0 && events_[used].value != value_) constant_ = false;
      value_ = events_[used++].value;
    }
    float v = input ? value_ + input[i] : value_;
    values_[i] = std::clamp(v, min_, max_);
  }
  if (used > 0) {
    std::copy(events_.begin() + used, events_.begin() + count_, events_.begin());
    count_ -= used;
  }
}

// ---- Oscillator --------------------------------------------------------------

Param* OscillatorNode::param(ParamName name) noexcept {
  if (name == ParamName::Frequency) return &frequency;
  if (name == ParamName::Detune) return &detune;
  return nullptr;
}

void OscillatorNode::setRate(double rate) noexcept {
  const auto nyquist = static_cast<float>(rate / 2);
  frequency.setRange(-nyquist, nyquist);
}

namespace {

// The band-limiting step correction at a square's edges: t is the phase past
// the edge (in cycles), dt the phase step per frame.
double polyBlep(double t, double dt) noexcept {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

}  // namespace

void OscillatorNode::process(const RenderContext& ctx) noexcept {
  output.clear(1);
  const auto& freq = frequency.values();
  const auto& cents = detune.values();
  const double nyquist = ctx.rate / 2;
  float* out = output.data[0].data();
  for (size_t i = 0; i < kQuantum; ++i) {
    if (!schedule.playing(ctx.timeOf(i))) continue;
    double f = freq[i];
    if (cents[i] != 0.f) f *= std::exp2(cents[i] / 1200.0);
    f = std::clamp(f, -nyquist, nyquist);
    const double step = f / ctx.rate;
    if (!begun_) {  // the first frame played is phase 0
      begun_ = true;
      phase_ = 0;
    }
    if (type == OscType::Sine) {
      out[i] = static_cast<float>(std::sin(2 * std::numbers::pi * phase_));
    } else {
      const double dt = std::abs(step);
      double v = phase_ < 0.5 ? 1.0 : -1.0;
      v += polyBlep(phase_, dt);
      double shifted = phase_ + 0.5;
      shifted -= std::floor(shifted);
      v -= polyBlep(shifted, dt);
      out[i] = static_cast<float>(v);
    }
    // The frame's own frequency carries the phase to the next frame.
    phase_ += step;
    phase_ -= std::floor(phase_);
  }
}

// ---- Gain --------------------------------------------------------------------

void GainNode::process(const RenderContext&) noexcept {
  output.channels = input.channels;
  const auto& g = gain.values();
  for (unsigned c = 0; c < input.channels; ++c)
    for (size_t i = 0; i < kQuantum; ++i) output.data[c][i] = input.data[c][i] * g[i];
}

// ---- Biquad low-pass ---------------------------------------------------------

Param* BiquadNode::param(ParamName name) noexcept {
  if (name == ParamName::Frequency) return &frequency;
  if (name == ParamName::Detune) return &detune;
  if (name == ParamName::Q) return &q;
  return nullptr;
}

void BiquadNode::setRate(double rate) noexcept {
  frequency.setRange(0.f, static_cast<float>(rate / 2));
}

namespace {

struct Coefficients {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The low-pass of the Audio EQ cookbook as the Web Audio standard gives it,
// with Q in decibels, normalized by a0.
Coefficients lowpass(double frequency, double cents, double qDb, double rate) noexcept {
  const double nyquist = rate / 2;
  double f = frequency;
  if (cents != 0) f *= std::exp2(cents / 1200.0);
  const double normalized = std::clamp(f, 0.0, nyquist) / nyquist;
  Coefficients k;
  if (normalized >= 1) {
    k.b0 = 1;  // the whole band passes
    return k;
  }
  if (!(normalized > 0)) return k;  // nothing passes
  const double w0 = std::numbers::pi * normalized;
  const double alpha = std::sin(w0) / (2 * std::pow(10.0, qDb / 20));
  const double cw = std::cos(w0);
  const double a0 = 1 + alpha;
  k.b0 = (1 - cw) / 2 / a0;
  k.b1 = (1 - cw) / a0;
  k.b2 = k.b0;
  k.a1 = -2 * cw / a0;
  k.a2 = (1 - alpha) / a0;
  return k;
}

}  // namespace

void BiquadNode::process(const RenderContext& ctx) noexcept {
  output.channels = input.channels;
  const auto& f = frequency.values();
  const auto& d = detune.values();
  const auto& qs = q.values();
  const bool fixed = frequency.constant() && detune.constant() && q.constant();
  Coefficients k = lowpass(f[0], d[0], qs[0], ctx.rate);
  for (size_t i = 0; i < kQuantum; ++i) {
    if (!fixed && i > 0) k = lowpass(f[i], d[i], qs[i], ctx.rate);
    for (unsigned c = 0; c < input.channels; ++c) {
      State& s = state_[c];
      const double x = input.data[c][i];
      const double y = k.b0 * x + k.b1 * s.x1 + k.b2 * s.x2 - k.a1 * s.y1 - k.a2 * s.y2;
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      s.y1 = y;
      output.data[c][i] = static_cast<float>(y);
    }
  }
}

// ---- Wave shaper -------------------------------------------------------------

void WaveShaperNode::process(const RenderContext&) noexcept {
  output.channels = input.channels;
  if (!curve || curve->empty()) {
    output.data = input.data;
    return;
  }
  const float* points = curve->data();
  const size_t n = curve->size();
  const double last = static_cast<double>(n - 1);
  for (unsigned c = 0; c < input.channels; ++c) {
    for (size_t i = 0; i < kQuantum; ++i) {
      // Input x reads position (N - 1)(x + 1) / 2 of the curve.
      const double v = last * (static_cast<double>(input.data[c][i]) + 1) / 2;
      float y;
      if (v <= 0 || n == 1) {
        y = points[0];
      } else if (v >= last) {
        y = points[n - 1];
      } else if (std::isnan(v)) {
        y = points[0];
      } else {
        const auto k = static_cast<size_t>(v);
        const double frac = v - static_cast<double>(k);
        y = static_cast<float>((1 - frac) * points[k] + frac * points[k + 1]);
      }
      output.data[c][i] = y;
    }
  }
}

// ---- Convolver ---------------------------------------------------------------

float normalizationScale(const BufferData& impulse) noexcept {
  constexpr double kGainCalibration = 0.00125;
  constexpr double kGainCalibrationRate = 44100;
  constexpr double kMinPower = 0.000125;
  const size_t channels = impulse.channels.size();
  const size_t frames = impulse.frames();
  double sum = 0;
  for (const auto& channel : impulse.channels)
    for (float v : channel) sum += static_cast<double>(v) * v;
  double power = channels && frames ? std::sqrt(sum / static_cast<double>(channels * frames)) : 0;
  if (!std::isfinite(power) || power < kMinPower) power = kMinPower;
  double scale = kGainCalibration / power;
  if (impulse.rate > 0) scale *= kGainCalibrationRate / impulse.rate;
  if (channels == 4) scale *= 0.5;
  return static_cast<float>(scale);
}

bool convolverThreadsRunning(const Convproc& proc);

namespace {

// The partitions beyond the first are computed by the convolver's own
// threads: on a device, just below real-time priority where the system
// grants it; offline, at normal priority (the render waits for them).
bool realtimeThreadsAllowed() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  sched_param parm{};
  parm.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
  pthread_attr_setschedparam(&attr, &parm);
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attr, [](void*) -> void* { return nullptr; }, nullptr);
  pthread_attr_destroy(&attr);
  if (failed) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

ConvolverKernel::ConvolverKernel(const BufferData& impulse, bool normalize, bool offline,
                                 std::atomic<uint64_t>* late)
    : proc_(std::make_unique<Convproc>()),
      impulseChannels_(static_cast<unsigned>(impulse.channels.size())),
      scale_(normalize ? normalizationScale(impulse) : 1.f),
      offline_(offline),
      late_(late) {
  const auto frames = static_cast<uint32_t>(impulse.frames());
  if (frames == 0 || impulseChannels_ < 1 || impulseChannels_ > 2)
    throw std::invalid_argument("a convolver impulse has 1 or 2 channels and at least one frame");
  if (proc_->configure(2, 2, frames, kQuantum, kQuantum, Convproc::MAXPART, 0.5f) != 0)
    throw std::runtime_error("the convolver could not be configured");
  std::vector<float> scaled(frames);
  for (unsigned c = 0; c < impulseChannels_; ++c) {
    std::transform(impulse.channels[c].begin(), impulse.channels[c].end(), scaled.begin(),
                   [this](float v) { return v * scale_; });
    proc_->impdata_create(c, c, 1, scaled.data(), 0, static_cast<int32_t>(frames));
  }
  if (impulseChannels_ == 1) proc_->impdata_link(0, 0, 1, 1);
  int rc;
  if (!offline && realtimeThreadsAllowed())
    rc = proc_->start_process(sched_get_priority_max(SCHED_FIFO) / 2, SCHED_FIFO);
  else
    rc = proc_->start_process(0, SCHED_OTHER);
  if (rc != 0) throw std::runtime_error("the convolver could not start");
  // Its partition threads start on their own time; it must not process before
  // every one of them runs (zita_started.cpp).
  for (int waited = 0; !convolverThreadsRunning(*proc_); ++waited) {
    if (waited == 5000) {
      proc_->stop_process();
      throw std::runtime_error("the convolver's threads did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ConvolverKernel::~ConvolverKernel() {
  proc_->stop_process();
  while (!proc_->check_stop()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  proc_->cleanup();
}

void ConvolverKernel::process(const Bus& in, Bus& out) noexcept {
  float* left = proc_->inpdata(0);
  float* right = proc_->inpdata(1);
  std::copy(in.data[0].begin(), in.data[0].end(), left);
  const auto& second = in.channels == 2 ? in.data[1] : in.data[0];
  std::copy(second.begin(), second.end(), right);
  // Offline the render waits for every partition, so the result is whole;
  // live a late partition is skipped rather than waited for.
  if (proc_->process(offline_) != 0 && late_) late_->fetch_add(1, std::memory_order_relaxed);
  out.channels = (in.channels == 2 || impulseChannels_ == 2) ? 2 : 1;
  for (unsigned c = 0; c < out.channels; ++c) {
    const float* from = proc_->outdata(c);
    std::copy(from, from + kQuantum, out.data[c].begin());
  }
}

void ConvolverNode::process(const RenderContext&) noexcept {
  if (!kernel) {
    output.clear(1);
    return;
  }
  kernel->process(input, output);
}

// ---- Pass-through, buffer source ----------------------------------------------

void PassNode::process(const RenderContext&) noexcept {
  output.channels = input.channels;
  output.data = input.data;
}

void BufferSourceNode::process(const RenderContext& ctx) noexcept {
  const size_t frames = buffer ? buffer->frames() : 0;
  const unsigned channels =
      buffer ? static_cast<unsigned>(std::min<size_t>(buffer->channels.size(), kMaxChannels)) : 1;
  output.clear(channels ? channels : 1);
  if (frames == 0) return;
  for (size_t i = 0; i < kQuantum; ++i) {
    if (!schedule.playing(ctx.timeOf(i))) continue;
    if (position_ >= frames) {
      if (!loop) continue;
      position_ = 0;
    }
    for (unsigned c = 0; c < channels; ++c) output.data[c][i] = buffer->channels[c][position_];
    ++position_;
  }
}

}  // namespace vornix::audio_engine
