// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_bridge/engine_control.h"

#include <pthread.h>

#include <chrono>
#include <iostream>

namespace vornix {

using namespace audio_engine;

void EngineControl::Serialized::prepare(double rate, std::size_t maxFrames) {
  {
    const std::lock_guard lock(owner_.engineLock_);
    owner_.engine_.prepare(rate, maxFrames);
  }
  if (owner_.events_.rate) owner_.events_.rate(rate, owner_.engine_.currentTime());
}

EngineControl::EngineControl(audio_device::OutputOptions options, Events events)
    : events_(std::move(events)) {
  thread_ = std::thread([this] { run(); });
  output_ =
      std::make_unique<audio_device::SoundOutput>(source_, std::move(options), events_.status);
}

EngineControl::~EngineControl() {
  output_->stop();
  {
    const std::lock_guard lock(queueLock_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void EngineControl::start() { output_->start(); }

void EngineControl::request(std::string message, Reply reply) {
  {
    const std::lock_guard lock(queueLock_);
    jobs_.push_back(
        [this, message = std::move(message), reply = std::move(reply)] { handle(message, reply); });
  }
  wake_.notify_one();
}

void EngineControl::newDocument() {
  {
    const std::lock_guard lock(queueLock_);
    jobs_.push_back([this] {
      Batch release = requests_.reset();
      if (release.empty()) return;
      const std::lock_guard engine(engineLock_);
      if (const SubmitResult taken = engine_.submit(release); !taken)
        std::cerr << "vornix: the last page's sound could not be released: " << taken.error << "\n";
    });
  }
  wake_.notify_one();
}

void EngineControl::handle(const std::string& message, const Reply& reply) {
  AudioStep step = requests_.read(message);
  switch (step.kind) {
    case AudioStep::Kind::Refuse:
      reply(false, step.error);
      return;
    case AudioStep::Kind::State:
      reply(true, timeReply(engine_.currentTime(), engine_.sampleRate()));
      return;
    case AudioStep::Kind::Submit: {
      SubmitResult taken;
      {
        const std::lock_guard lock(engineLock_);
        taken = engine_.submit(step.batch);
      }
      if (!taken) {
        reply(false, taken.error);
        return;
      }
      requests_.taken(step.batch);
      reply(true, timeReply(engine_.currentTime(), engine_.sampleRate()));
      return;
    }
    case AudioStep::Kind::Render:
      renders_.push_back(
          {renderOffline(std::move(step.batch), step.channels, step.frames, step.rate), step.rate,
           reply});
      return;
  }
}

void EngineControl::finishRenders(bool all) {
  for (auto it = renders_.begin(); it != renders_.end();) {
    if (!all && it->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    OfflineResult result = it->result.get();
    if (!all) {
      if (result.error.empty())
        it->reply(true, renderReply(it->rate, result.channels));
      else
        it->reply(false, result.error);
    }
    it = renders_.erase(it);
  }
}

void EngineControl::run() {
  pthread_setname_np(pthread_self(), "vornix-engine");
  std::unique_lock lock(queueLock_);
  while (true) {
    // Renders are looked at often while they run; otherwise the thread
    // wakes now and then to free what the render thread handed back.
    wake_.wait_for(lock,
                   renders_.empty() ? std::chrono::milliseconds(100) : std::chrono::milliseconds(2),
                   [this] { return quit_ || !jobs_.empty(); });
    if (quit_) break;
    std::deque<std::function<void()>> jobs;
    jobs.swap(jobs_);
    lock.unlock();
    for (const auto& job : jobs) job();
    finishRenders(false);
    {
      const std::lock_guard engine(engineLock_);
      engine_.collect();
    }
    lock.lock();
  }
  lock.unlock();
  finishRenders(true);
}

}  // namespace vornix
