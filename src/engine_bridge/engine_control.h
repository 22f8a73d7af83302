// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's sound engine at work for one window: the engine, the sound
// output that drives it at the device's own rate, and the control thread
// that alone submits batches to it (audio_engine/engine.h). The page's
// messages are decoded, checked and prepared there, never on the GTK main
// loop: a 5 s stereo impulse takes tens of milliseconds to decode and set up,
// which would stall MIDI and drawing. Offline renders run on worker threads
// and answer when done.
//
// No WebKit here: engine_bridge.h carries the page's messages in and the
// answers and events out.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio_device/sound_output.h"
#include "audio_engine/engine.h"
#include "engine_bridge/audio_requests.h"

namespace vornix {

class EngineControl {
 public:
  // Called on the control thread: `ok` with the reply's JSON text, or not
  // with the reason the message was refused.
  using Reply = std::function<void(bool ok, const std::string& text)>;

  struct Events {
    // The output's status changed (on the output's own thread).
    std::function<void(const audio_device::Status&)> status;
    // The engine now runs at `rate` (a device opened, or JACK changed its
    // rate), its clock at `time` (on the output's own thread).
    std::function<void(double rate, double time)> rate;
  };

  EngineControl(audio_device::OutputOptions options, Events events);
  // Stops the output, then the control thread; renders still running are
  // waited for, their answers dropped.
  ~EngineControl();
  EngineControl(const EngineControl&) = delete;
  EngineControl& operator=(const EngineControl&) = delete;

  // Starts the sound output (and so the engine's clock).
  void start();

  // Handles one message of the page (audio_requests.h); `reply` is called
  // once, on the control thread.
  void request(std::string message, Reply reply);

  // A new document: everything the last one made is released.
  void newDocument();

  // The take's frames, filled by the render thread.
  audio_engine::FrameRing& tap() { return engine_.tap(); }
  double rate() const { return engine_.sampleRate(); }
  double time() const { return engine_.currentTime(); }
  audio_device::Status status() const { return output_->status(); }
  const audio_device::SoundOutput& output() const { return *output_; }

 private:
  // The engine as the output sees it: a rate change (prepare) waits for a
  // batch being submitted, since both work on the engine's control side.
  class Serialized final : public RenderSource {
   public:
    explicit Serialized(EngineControl& owner) : owner_(owner) {}
    void prepare(double rate, std::size_t maxFrames) override;
    void render(float* left, float* right, std::size_t frames) noexcept override {
      owner_.engine_.render(left, right, frames);
    }

   private:
    EngineControl& owner_;
  };

  struct Render {
    std::future<audio_engine::OfflineResult> result;
    double rate;
    Reply reply;
  };

  void run();
  void handle(const std::string& message, const Reply& reply);
  void finishRenders(bool all);

  const Events events_;
  audio_engine::Engine engine_;
  Serialized source_{*this};
  std::mutex engineLock_;   // the engine's control side: submit, collect, prepare
  AudioRequests requests_;  // the control thread's

  std::mutex queueLock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::vector<Render> renders_;  // the control thread's
  std::thread thread_;

  std::unique_ptr<audio_device::SoundOutput> output_;
};

}  // namespace vornix
