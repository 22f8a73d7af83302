// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_device/sound_output.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "audio_device/devices.h"

namespace vornix::audio_device {

namespace {

using Clock = std::chrono::steady_clock;

// Who may render: exactly one of the pump and JACK's thread, or nobody while
// the supervisor changes what plays.
enum Owner : int { kReleased = -1, kNobody = 0, kPump = 1, kJack = 2 };

// The hand-over between the renderers and the supervisor. A renderer enters
// without ever waiting (a failed try means "not yours now"); the supervisor
// takes the source away by naming nobody as its owner and waiting until the
// renderer inside, if any, has left. Sequentially consistent atomics, so a
// renderer that enters after the wait sees the new owner.
class Gate {
 public:
  bool enter(int who) noexcept {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return false;
    if (owner_.load() == who) return true;
    busy_.store(false);
    return false;
  }
  void exit() noexcept { busy_.store(false); }
  void close() {
    set(kNobody);
    while (busy_.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void open(int who) { set(who); }
  // Blocks (never on the real-time thread) until `who` owns the source or
  // release() is called.
  void await(int who) {
    for (int seen = owner_.load(); seen != who && seen != kReleased; seen = owner_.load())
      owner_.wait(seen);
  }
  // Wakes every await() for good.
  void release() { set(kReleased); }

 private:
  // Released stays released (an await() must not miss it).
  void set(int who) {
    int seen = owner_.load();
    while (seen != kReleased && !owner_.compare_exchange_weak(seen, who)) {
    }
    owner_.notify_all();
  }

  std::atomic<int> owner_{kNobody};
  std::atomic<bool> busy_{false};
};

std::uint32_t pack(const Status& status) {
  return static_cast<std::uint32_t>(status.phase) << 8 | static_cast<std::uint32_t>(status.backend);
}
Status unpack(std::uint32_t packed) {
  return {static_cast<Phase>(packed >> 8), static_cast<Backend>(packed & 0xff)};
}

void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

struct SoundOutput::State {
  State(RenderSource& source, OutputOptions options, Observer observer)
      : source(source),
        options(std::move(options)),
        observer(std::move(observer)),
        pumpFrames(std::clamp<std::size_t>(this->options.pumpFrames, 16, kMaxFrames)),
        left(kMaxFrames),
        right(kMaxFrames),
        interleaved(2 * kMaxFrames) {}

  RenderSource& source;
  const OutputOptions options;
  const Observer observer;
  const std::size_t pumpFrames;

  Gate gate;
  std::atomic<bool> quit{false};
  std::thread supervisor;
  std::thread pump;

  // Published for any thread.
  std::atomic<std::uint32_t> status{pack({})};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> xruns{0};
  std::atomic<double> rate{0};  // the rate the source was prepared for
  std::atomic<std::size_t> periodFrames{0};
  std::atomic<std::size_t> bufferFrames{0};
  std::atomic<bool> realTime{false};
  std::atomic<bool> deviceFailed{false};  // set by the pump

  // The supervisor's own.
  OutputMachine machine;
  std::unique_ptr<JackClient> jack;
  std::unique_ptr<BlockingDevice> device;
  std::uint64_t xrunsClosed = 0;  // counted by backends since closed

  // The pump's, changed by the supervisor only while the gate is closed.
  BlockingDevice* pumpDevice = nullptr;
  bool resync = false;
  Clock::time_point resyncFrom;
  bool newDevice = false;  // the device's pace is counted afresh

  // The pump's count of what the device took since `paceFrom`.
  Clock::time_point paceFrom;
  std::uint64_t paced = 0;

  // Render buffers, made once.
  std::vector<float> left, right, interleaved;

  // ---- real-time side --------------------------------------------------------
  static void processJack(void* context, float* outLeft, float* outRight,
                          std::size_t count) noexcept {
    auto* self = static_cast<State*>(context);
    if (!self->gate.enter(kJack)) {
      std::fill_n(outLeft, count, 0.0f);
      std::fill_n(outRight, count, 0.0f);
      return;
    }
    if (self->jack->rate() != self->rate.load(std::memory_order_relaxed)) {
      // The server changed its rate: silence until the source is prepared.
      std::fill_n(outLeft, count, 0.0f);
      std::fill_n(outRight, count, 0.0f);
    } else {
      for (std::size_t done = 0; done < count;) {
        const std::size_t slice = std::min(kMaxFrames, count - done);
        self->source.render(outLeft + done, outRight + done, slice);
        done += slice;
      }
      self->frames.fetch_add(count, std::memory_order_relaxed);
    }
    self->gate.exit();
  }

  void pumpLoop() {
    nameThread("vornix-output");
    if (options.realTime) {
      sched_param param{};
      param.sched_priority = std::min(20, sched_get_priority_max(SCHED_FIFO));
      // Refused without the right to real-time scheduling: ordinary priority then.
      realTime.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0);
    }
    Clock::time_point next = Clock::now();
    while (!quit.load()) {
      if (!gate.enter(kPump)) {
        gate.await(kPump);
        continue;
      }
      if (resync) {
        next = resyncFrom;
        resync = false;
      }
      source.render(left.data(), right.data(), pumpFrames);
      frames.fetch_add(pumpFrames, std::memory_order_relaxed);
      BlockingDevice* target = deviceFailed.load() ? nullptr : pumpDevice;
      if (target) {
        if (newDevice) {
          newDevice = false;
          paceFrom = Clock::now();
          paced = 0;
        }
        for (std::size_t i = 0; i < pumpFrames; ++i) {
          interleaved[2 * i] = left[i];
          interleaved[2 * i + 1] = right[i];
        }
        if (!target->write(interleaved.data(), pumpFrames)) {
          deviceFailed.store(true);
          next = Clock::now();  // silence from here, paced by the clock
        } else {
          paced += pumpFrames;
          catchUp(target->rate());
        }
        gate.exit();
        continue;
      }
      // Nothing plays: the clock paces the source. A pause far longer than a
      // buffer (a suspended machine) restarts the clock instead of catching up.
      next += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(pumpFrames) / rate.load()));
      const auto now = Clock::now();
      if (now - next > std::chrono::seconds(2)) next = now;
      gate.exit();
      std::this_thread::sleep_until(next);
    }
  }

  // A device that took far fewer frames than the clock says (a server
  // starting up or too busy to take them, a stalled device) leaves the
  // source behind the clock: it renders the difference unheard, a few
  // writes' worth at a time, so that whatever records its output keeps the
  // true length. The device's own pace, which drifts from the clock by far
  // less than this, is left alone.
  void catchUp(double deviceRate) {
    constexpr double kBehindSeconds = 0.2;
    constexpr std::size_t kMostSlices = 8;
    const double due = std::chrono::duration<double>(Clock::now() - paceFrom).count() * deviceRate;
    const double behind = due - static_cast<double>(paced) - kBehindSeconds * deviceRate;
    for (std::size_t slice = 0;
         slice < kMostSlices && behind > static_cast<double>((slice + 1) * pumpFrames); ++slice) {
      source.render(left.data(), right.data(), pumpFrames);
      frames.fetch_add(pumpFrames, std::memory_order_relaxed);
      paced += pumpFrames;
    }
  }

  // ---- supervisor side -------------------------------------------------------
  void report(const std::optional<Status>& changed) {
    if (!changed) return;
    status.store(pack(*changed));
    if (observer) observer(*changed);
  }

  // Called with the gate closed.
  void prepareFor(double deviceRate) {
    if (deviceRate == rate.load()) return;
    source.prepare(deviceRate, kMaxFrames);
    rate.store(deviceRate);
  }

  // Called with the gate closed.
  void closeBackends() {
    if (jack) {
      xrunsClosed += jack->xruns();
      jack.reset();
    }
    closeDevice();
  }

  void closeDevice() {
    if (device) {
      xrunsClosed += device->xruns();
      pumpDevice = nullptr;
      device.reset();
    }
    deviceFailed.store(false);
  }

  // Nothing plays: the pump paces the source by the clock, from `from` (when
  // the last renderer stopped, so the silence has the gap's true length).
  void goSilent(Clock::time_point from) {
    gate.close();
    closeBackends();
    if (rate.load() == 0) prepareFor(options.silentRate);
    resync = true;
    resyncFrom = from;
    periodFrames.store(pumpFrames);
    bufferFrames.store(0);
    gate.open(kPump);
  }

  bool allowed(Backend backend) const {
    switch (backend) {
      case Backend::Jack:
        return options.allowed.jack;
      case Backend::SoundServer:
        return options.allowed.soundServer;
      case Backend::Alsa:
        return options.allowed.alsa;
      case Backend::None:
        break;
    }
    return false;
  }

  // Opens the most preferred backend above `below` that answers and makes it
  // the one that plays; None when none answers.
  Backend tryOpen(Backend below) {
    for (const Backend backend : {Backend::Jack, Backend::SoundServer, Backend::Alsa}) {
      if (!allowed(backend) || !preferred(backend, below)) continue;
      if (backend == Backend::Jack) {
        // Nothing else is JACK: the slot is free. Until the gate is opened
        // for JACK, its callback plays silence.
        jack = openJack(&State::processJack, this);
        if (!jack) continue;
        if (!jack->activate(options.connectJack)) {
          jack.reset();
          continue;
        }
        gate.close();
        closeDevice();
        prepareFor(jack->rate());
        periodFrames.store(jack->periodFrames());
        bufferFrames.store(0);
        gate.open(kJack);
        return backend;
      }
      auto opened =
          backend == Backend::SoundServer
              ? openSoundServer(options.name, options.soundServerBufferMs, options.realTime)
              : openAlsa(options.alsaBufferMs, pumpFrames);
      if (!opened) continue;
      gate.close();
      closeDevice();
      device = std::move(opened);
      pumpDevice = device.get();
      newDevice = true;
      prepareFor(device->rate());
      periodFrames.store(pumpFrames);
      bufferFrames.store(device->bufferFrames());
      gate.open(kPump);
      return backend;
    }
    return Backend::None;
  }

  void supervise() {
    nameThread("vornix-outctl");
    std::uint64_t lastFrames = frames.load();
    Clock::time_point lastProgress = Clock::now();
    bool started = false;
    while (!quit.load()) {
      const auto now = Clock::now();
      if (const auto count = frames.load(); count != lastFrames) {
        lastFrames = count;
        lastProgress = now;
      }
      if (jack && jack->gone()) {
        goSilent(lastProgress);
        report(machine.lost());
      } else if (jack && jack->rate() != rate.load()) {
        gate.close();
        prepareFor(jack->rate());
        gate.open(kJack);
      } else if (jack) {
        periodFrames.store(jack->periodFrames());
        bufferFrames.store(jack->playbackLatencyFrames());
      }
      if (device && deviceFailed.load()) {
        // The pump went on with silence by itself; it keeps doing so.
        gate.close();
        closeBackends();
        periodFrames.store(pumpFrames);
        bufferFrames.store(0);
        gate.open(kPump);
        report(machine.lost());
      }
      if (const auto action = machine.due(now); action.probe) {
        const Backend opened = tryOpen(action.below);
        if (opened == Backend::None && !started) goSilent(now);
        report(machine.probed(opened, now));
        started = true;
      }
      xruns.store(xrunsClosed + (jack ? jack->xruns() : 0) + (device ? device->xruns() : 0));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gate.close();
    closeBackends();
  }
};

SoundOutput::SoundOutput(RenderSource& source, OutputOptions options, Observer observer)
    : state_(std::make_unique<State>(source, std::move(options), std::move(observer))) {}

SoundOutput::~SoundOutput() { stop(); }

void SoundOutput::start() {
  if (state_->supervisor.joinable()) return;
  state_->quit.store(false);
  state_->pump = std::thread([this] { state_->pumpLoop(); });
  state_->supervisor = std::thread([this] { state_->supervise(); });
}

void SoundOutput::stop() {
  if (!state_->supervisor.joinable()) return;
  state_->quit.store(true);
  state_->gate.release();
  state_->pump.join();
  state_->supervisor.join();
}

Status SoundOutput::status() const { return unpack(state_->status.load()); }
std::uint64_t SoundOutput::xruns() const { return state_->xruns.load(); }
std::uint64_t SoundOutput::framesRendered() const { return state_->frames.load(); }
double SoundOutput::sampleRate() const { return state_->rate.load(); }
Latency SoundOutput::latency() const {
  return {state_->periodFrames.load(), state_->bufferFrames.load(), state_->rate.load()};
}
bool SoundOutput::realTimePump() const { return state_->realTime.load(); }

}  // namespace vornix::audio_device
