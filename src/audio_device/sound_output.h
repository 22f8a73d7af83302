// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instrument's sound output: drives a RenderSource through the most
// preferred output present (JACK, the sound server, ALSA) and keeps calling
// it, silently paced, when there is none, so that whatever records the
// source's output (a take) goes on with silence of the true length.
//
// Two threads of its own: the supervisor (ordinary priority) opens and closes
// backends, follows JACK's rate, and tells the observer; the pump (real-time
// priority when the system grants it) renders for the sound server and ALSA,
// or paces the source by the clock when nothing plays. With JACK, JACK's own
// thread renders. Exactly one of them renders at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio_device/output_logic.h"
#include "common/render_source.h"

namespace vornix::audio_device {

using RenderSource = vornix::RenderSource;

struct OutputOptions {
  std::string name = "Vornix";         // the sound-server stream (JACK: the shared client's)
  Presence allowed{true, true, true};  // backends that may be used
  unsigned soundServerBufferMs = 20;   // the stream's buffer
  unsigned alsaBufferMs = 20;          // the ALSA device's buffer
  std::size_t pumpFrames = 256;        // frames per write (sound server, ALSA, silence)
  double silentRate = 48000;           // the pace when nothing plays and no rate is known
  bool connectJack = true;             // connect out_L/out_R to the system playback ports
  bool realTime = true;                // ask SCHED_FIFO for the pump
};

// Latency of the output path, in the device's frames.
struct Latency {
  std::size_t periodFrames = 0;  // frames per render (JACK period, pump write)
  std::size_t bufferFrames = 0;  // the device's buffer beyond it
  double rate = 0;
};

class SoundOutput {
 public:
  // Called on the supervisor thread (never the real-time one) whenever the
  // status changes.
  using Observer = std::function<void(const Status&)>;

  // The largest `frames` any render gets; longer JACK periods are rendered
  // in slices of this.
  static constexpr std::size_t kMaxFrames = 1024;

  SoundOutput(RenderSource& source, OutputOptions options, Observer observer = {});
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  void start();
  void stop();

  Status status() const;
  std::uint64_t xruns() const;           // counted by the backends since start
  std::uint64_t framesRendered() const;  // every frame the source rendered
  double sampleRate() const;             // the rate the source was prepared for
  Latency latency() const;
  bool realTimePump() const;  // whether the pump got SCHED_FIFO

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vornix::audio_device
