// SPDX-License-Identifier: GPL-3.0-or-later
// The sound engine's render cost for the voice with a 5 s stereo reverb.
// Built and run by bench/engine_render.sh.
//
//   engine_render [seconds=20] [rate=48000]
//
// Two measures:
//  - paced: the engine renders one 128-frame quantum every 128 / rate
//    seconds, as a device would call it, on a thread of its own (at
//    real-time priority where the system grants it). It reports the render
//    call's time per quantum (median, 99th percentile, worst) and that as a
//    share of the quantum's real time, and the whole process's CPU over the
//    run (the render thread plus the convolver's partition threads) as a
//    share of one core.
//  - offline: the same graph rendered as fast as it goes, the convolver's
//    partitions waited for: all the work of a quantum in one thread.
// The voice is the instrument's: LFO into the oscillator's frequency through
// a depth gain and into the output gain, wave shaper (22050-point curve),
// low-pass, analyser, dry gain and a normalized convolver into a wet gain,
// the output gain into the destination and the take's tap.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio_engine/engine.h"
#include "engine_voice.h"

using namespace vornix::audio_engine;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
  const double rate = argc > 2 ? std::atof(argv[2]) : 48000;
  const double quantumUs = 128 / rate * 1e6;

  // Paced, as on a device.
  Engine live(2, false);
  live.prepare(rate, 128);
  if (SubmitResult r = live.submit(voice(rate)); !r) {
    std::fprintf(stderr, "refused: %s\n", r.error.c_str());
    return 1;
  }
  const auto quanta = static_cast<size_t>(seconds * rate / 128);
  std::vector<double> costs;
  costs.reserve(quanta);
  bool realtime = false;
  double cpu = 0, wall = 0;
  std::thread device([&] {
    sched_param parm{};
    parm.sched_priority = sched_get_priority_max(SCHED_FIFO) / 2 + 5;
    realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parm) == 0;
    std::vector<float> left(128), right(128), tap(256);
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    auto next = start;
    for (size_t q = 0; q < quanta; ++q) {
      const auto t0 = Clock::now();
      live.render(left.data(), right.data(), 128);
      costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      live.tap().read(tap.data(), 128);  // the take's writer, here in line
      next +=
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(128 / rate));
      std::this_thread::sleep_until(next);
    }
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    cpu = cpuSeconds() - cpu0;
  });
  device.join();
  std::printf("paced, %.0f s at %.0f Hz, render thread %s:\n", seconds, rate,
              realtime ? "SCHED_FIFO" : "normal priority");
  std::printf("  render call per quantum: median %.1f us, p99 %.1f us, worst %.1f us\n",
              percentile(costs, 0.5), percentile(costs, 0.99), percentile(costs, 1.0));
  std::printf("  median as share of the quantum's %.0f us: %.2f %%\n", quantumUs,
              100 * percentile(costs, 0.5) / quantumUs);
  std::printf("  process CPU (render + convolver threads): %.2f %% of one core\n",
              100 * cpu / wall);
  std::printf("  quanta with a convolver partition late (left out): %llu of %zu\n",
              static_cast<unsigned long long>(live.lateConvolutions()), quanta);

  // Offline: everything in one thread, as fast as it goes.
  Engine offline(2, true);
  offline.prepare(rate, 128);
  offline.submit(voice(rate));
  std::vector<float> left(128), right(128);
  const size_t offlineQuanta = static_cast<size_t>(10 * rate / 128);
  const auto t0 = Clock::now();
  for (size_t q = 0; q < offlineQuanta; ++q) offline.render(left.data(), right.data(), 128);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                    static_cast<double>(offlineQuanta);
  std::printf("offline, 10 s: %.1f us per quantum, %.2f %% of real time\n", us,
              100 * us / quantumUs);
  return 0;
}
