// SPDX-License-Identifier: GPL-3.0-or-later
// Plays a sine through the sound output until the time is up or a signal
// arrives, printing each status change as it happens and a summary at the
// end. The output's tests and benches drive it.
//
//   output_probe [--seconds S] [--freq HZ] [--backends jack,server,alsa]
//                [--cost FRACTION] [--buffer-ms MS] [--frames N] [--voice 1]
//                [--churn ROUNDS]
//
// --cost makes the source do DSP work (a phase-modulated sine through a
// low-pass biquad and a soft clipper, repeated) for about that fraction of
// each block's duration, measured before the start: the price of a voice.
// --voice 1 plays the sound engine's voice instead (tools/engine_voice.h: the
// instrument's graph with a 5 s stereo reverb), built afresh at the device's
// rate each time the output prepares it.
// --churn makes two more threads share the output's JACK client, as the MIDI
// ports do, each registering and unregistering a port ROUNDS times while the
// output plays.
//
// Lines printed (one per event, flushed):
//   status <seconds> <phase> <backend> <text>
//   summary frames=<rendered> expected=<by the clock> rate=<Hz> period=<frames>
//           buffer=<frames> xruns=<n> realtime=<0|1>
//   xrun <seconds> <count so far>
//   xrun <seconds> <count so far>
//   thread <tid> <name> policy=<n> cpu=<seconds>
//   churned <seconds> <rounds answered>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "audio_device/sound_output.h"
#include "audio_engine/engine.h"
#include "engine_voice.h"
#include "jack/shared_client.h"

namespace {

using namespace vornix::audio_device;
using Clock = std::chrono::steady_clock;

// One round of a voice's kind of work per frame: modulator, carrier, filter, shaper.
struct Work {
  double phase = 0, modPhase = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double b0 = 0.02, b1 = 0.04, b2 = 0.02, a1 = -1.56, a2 = 0.64;
  float step(double increment) {
    modPhase += increment * 1.5;
    phase += increment;
    if (phase > 1) phase -= 1;
    if (modPhase > 1) modPhase -= 1;
    const double x = std::sin(2 * M_PI * phase + 1.2 * std::sin(2 * M_PI * modPhase));
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return static_cast<float>(std::tanh(2 * y));
  }
};

class Sine final : public RenderSource {
 public:
  Sine(double freq, int rounds) : freq_(freq), rounds_(rounds) {}
  void prepare(double rate, std::size_t) override {
    rate_ = rate;
    prepared_.fetch_add(1);
  }
  void render(float* left, float* right, std::size_t frames) noexcept override {
    const double increment = freq_ / rate_;
    float sink = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      for (int r = 0; r < rounds_; ++r) sink += work_.step(increment);
      phase_ += increment;
      if (phase_ >= 1) phase_ -= 1;
      const float value = 0.5f * static_cast<float>(std::sin(2 * M_PI * phase_));
      left[i] = value;
      right[i] = value + 0.0f * sink;  // (keeps the work from being optimised away)
    }
    if (sink == 12345.0f) left[0] = 0;
  }
  int prepared() const { return prepared_.load(); }

 private:
  double freq_;
  int rounds_;
  double rate_ = 48000;
  double phase_ = 0;
  Work work_;
  std::atomic<int> prepared_{0};
};

// The engine's voice. prepare() runs with no render in progress, so the engine
// can be replaced there.
class Voice final : public RenderSource {
 public:
  void prepare(double rate, std::size_t maxFrames) override {
    auto engine = std::make_unique<vornix::audio_engine::Engine>(2, false);
    engine->prepare(rate, maxFrames);
    if (const auto result = engine->submit(vornix::audio_engine::voice(rate)); !result)
      std::fprintf(stderr, "output_probe: the voice was refused: %s\n", result.error.c_str());
    engine_ = std::move(engine);
    prepared_.fetch_add(1);
  }
  void render(float* left, float* right, std::size_t frames) noexcept override {
    engine_->render(left, right, frames);
  }
  int prepared() const { return prepared_.load(); }
  unsigned long long late() const { return engine_ ? engine_->lateConvolutions() : 0; }

 private:
  std::unique_ptr<vornix::audio_engine::Engine> engine_;
  std::atomic<int> prepared_{0};
};

// Rounds of Work per frame that cost `fraction` of real time at 48 kHz.
int calibrate(double fraction) {
  if (fraction <= 0) return 0;
  Work work;
  float sink = 0;
  const int frames = 48000;
  // The thread's own CPU time, so that a busy machine does not make the work look dearer.
  timespec begin{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
  for (int i = 0; i < frames; ++i) sink += work.step(440.0 / 48000);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  const double seconds = static_cast<double>(end.tv_sec - begin.tv_sec) +
                         1e-9 * static_cast<double>(end.tv_nsec - begin.tv_nsec);
  if (sink == 12345.0f) std::puts("");
  return std::max(1, static_cast<int>(std::lround(fraction / seconds)));
}

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Starting:
      return "starting";
    case Phase::Playing:
      return "playing";
    case Phase::Missing:
      return "missing";
    case Phase::Lost:
      return "lost";
  }
  return "?";
}

const char* backendWord(Backend backend) {
  switch (backend) {
    case Backend::Jack:
      return "jack";
    case Backend::SoundServer:
      return "server";
    case Backend::Alsa:
      return "alsa";
    case Backend::None:
      break;
  }
  return "none";
}

void printThreads() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return;
  const long ticks = sysconf(_SC_CLK_TCK);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0, policy = 0;
    for (int index = 3; rest >> field; ++index) {  // field numbers as in proc(5)
      if (index == 14) utime = std::stoull(field);
      if (index == 15) stime = std::stoull(field);
      if (index == 41) policy = std::stoull(field);
    }
    std::printf("thread %s %s policy=%llu cpu=%.3f\n", entry->d_name,
                text.substr(open + 1, close - open - 1).c_str(), policy,
                static_cast<double>(utime + stime) / static_cast<double>(ticks));
  }
  closedir(dir);
}

// Registers and unregisters a port of its own on the shared JACK client
// `rounds` times (once the client is there); the number answered both times.
int churn(int thread, int rounds) {
  std::shared_ptr<vornix::jack::ClientHub> hub;
  for (int tries = 0; !hub && tries < 100; ++tries) {
    hub = vornix::jack::acquireSharedClient();
    if (!hub) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!hub) return 0;
  int answered = 0;
  const std::string name = "churn" + std::to_string(thread);
  for (int round = 0; round < rounds; ++round) {
    jack_port_t* port = hub->ask([&](jack_client_t* client) {
      return jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    });
    if (!port) continue;
    if (hub->ask([port](jack_client_t* client) { return jack_port_unregister(client, port) == 0; }))
      ++answered;
  }
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10, freq = 440, cost = 0;
  bool voice = false;
  int churnRounds = 0;
  OutputOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--seconds") {
      seconds = std::stod(value);
    } else if (key == "--freq") {
      freq = std::stod(value);
    } else if (key == "--cost") {
      cost = std::stod(value);
    } else if (key == "--voice") {
      voice = value != "0";
    } else if (key == "--buffer-ms") {
      options.soundServerBufferMs = options.alsaBufferMs = static_cast<unsigned>(std::stoul(value));
    } else if (key == "--churn") {
      churnRounds = std::stoi(value);
    } else if (key == "--frames") {
      options.pumpFrames = std::stoul(value);
    } else if (key == "--backends") {
      options.allowed = {value.find("jack") != std::string::npos,
                         value.find("server") != std::string::npos,
                         value.find("alsa") != std::string::npos};
    } else {
      std::fprintf(stderr, "output_probe: unknown option %s\n", key.c_str());
      return 2;
    }
  }
  // Signals are taken by this thread only (the output's threads inherit the mask).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Sine sine(freq, calibrate(cost));
  Voice engineVoice;
  RenderSource& source = voice ? static_cast<RenderSource&>(engineVoice) : sine;
  const auto begin = Clock::now();
  SoundOutput output(source, options, [begin](const Status& status) {
    std::printf("status %.3f %s %s %s\n",
                std::chrono::duration<double>(Clock::now() - begin).count(),
                phaseName(status.phase), backendWord(status.backend), statusText(status).c_str());
    std::fflush(stdout);
  });
  output.start();
  std::thread churning;
  if (churnRounds > 0) {
    churning = std::thread([churnRounds, begin] {
      int answered[2] = {0, 0};
      std::thread other([&] { answered[1] = churn(1, churnRounds); });
      answered[0] = churn(0, churnRounds);
      other.join();
      std::printf("churned %.3f %d\n", std::chrono::duration<double>(Clock::now() - begin).count(),
                  answered[0] + answered[1]);
      std::fflush(stdout);
    });
  }
  // Until the time is up or a signal comes; xruns are printed as they are counted.
  const auto until =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::uint64_t xrunsSeen = 0;
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const auto step = std::min<Clock::duration>(left, std::chrono::milliseconds(100));
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
    timespec timeout{static_cast<time_t>(nanos / 1000000000),
                     static_cast<long>(nanos % 1000000000)};
    if (sigtimedwait(&signals, nullptr, &timeout) > 0) break;
    if (const auto count = output.xruns(); count != xrunsSeen) {
      xrunsSeen = count;
      std::printf("xrun %.3f %llu\n", std::chrono::duration<double>(Clock::now() - begin).count(),
                  static_cast<unsigned long long>(count));
      std::fflush(stdout);
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  const Latency latency = output.latency();
  const auto frames = output.framesRendered();
  const auto xruns = output.xruns();
  const bool realTime = output.realTimePump();
  printThreads();
  if (churning.joinable()) churning.join();
  output.stop();
  std::printf(
      "summary frames=%llu expected=%.0f rate=%.0f period=%zu buffer=%zu xruns=%llu realtime=%d "
      "prepared=%d late=%llu\n",
      static_cast<unsigned long long>(frames), elapsed * latency.rate, latency.rate,
      latency.periodFrames, latency.bufferFrames, static_cast<unsigned long long>(xruns),
      realTime ? 1 : 0, voice ? engineVoice.prepared() : sine.prepared(), engineVoice.late());
  return 0;
}
