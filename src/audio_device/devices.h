// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The thin edge: each sound library behind the small interfaces the output
// drives. Nothing here decides anything; sound_output.cpp does.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vornix::audio_device {

// A device written by the output's own thread: each write blocks until the
// device takes the frames (which paces the thread).
class BlockingDevice {
 public:
  virtual ~BlockingDevice() = default;
  virtual double rate() const = 0;
  // Frames between the write and the speaker: the device's buffer.
  virtual std::size_t bufferFrames() const = 0;
  // Interleaved stereo. False: the device went away.
  virtual bool write(const float* interleaved, std::size_t frames) = 0;
  // Underruns counted so far.
  virtual std::uint64_t xruns() const = 0;
};

// A playback stream named `name` on the desktop's sound server at the default
// sink's rate with about `bufferMs` of buffer; null when no server answers.
// Never starts a server. `realTime`: the connection's own thread asks for
// real-time priority too.
std::unique_ptr<BlockingDevice> openSoundServer(const std::string& name, unsigned bufferMs,
                                                bool realTime);

// The ALSA default device at its own rate (48 kHz when it has a choice) with
// about `bufferMs` of buffer in periods of `periodFrames`; null when it does
// not open.
std::unique_ptr<BlockingDevice> openAlsa(unsigned bufferMs, std::size_t periodFrames);

// A JACK client whose process callback calls `process` (on JACK's real-time
// thread) with the two output ports' buffers.
class JackClient {
 public:
  using Process = void (*)(void* context, float* left, float* right, std::size_t frames) noexcept;
  virtual ~JackClient() = default;
  virtual double rate() const = 0;
  virtual std::size_t periodFrames() const = 0;
  // The playback latency beyond the period from out_L to where it is
  // connected, as the graph reports it (0 when unconnected).
  virtual std::size_t playbackLatencyFrames() const = 0;
  // Set from JACK's threads when the server shut the client down.
  virtual bool gone() const = 0;
  virtual std::uint64_t xruns() const = 0;
  // Starts the callback and connects out_L/out_R to the first two physical
  // playback ports unless something connected them already.
  virtual bool activate(bool connect) = 0;
};

// The ports out_L and out_R on the instrument's own JACK client
// (jack/shared_client.h: "Vornix", shared with the MIDI ports); null when no JACK server
// runs (never starts one).
std::unique_ptr<JackClient> openJack(JackClient::Process process, void* context);

}  // namespace vornix::audio_device
