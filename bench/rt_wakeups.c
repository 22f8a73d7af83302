// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's floor for any real-time audio thread: a SCHED_FIFO thread
// (priority 20, as the output's) wakes every millisecond for the given
// seconds and counts how late it woke. A buffer of N ms runs dry whenever a
// wake-up is later than about N ms, whatever the output does.
//
//   cc -O2 -o /tmp/rt_wakeups bench/rt_wakeups.c && /tmp/rt_wakeups [seconds]
//
// Run it beside the same load as bench/output_xruns.py (two busy processes).

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double ms_between(const struct timespec* a, const struct timespec* b) {
  return (double)(b->tv_sec - a->tv_sec) * 1e3 + (double)(b->tv_nsec - a->tv_nsec) / 1e6;
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 60;
  struct sched_param param = {.sched_priority = 20};
  const int realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  long wakeups = 0, over[4] = {0, 0, 0, 0};
  const double limits[4] = {1, 5, 10, 20};
  double worst = 0;
  struct timespec next, now, start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  next = start;
  for (;;) {
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      next.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double late = ms_between(&next, &now);
    ++wakeups;
    if (late > worst) worst = late;
    for (int i = 0; i < 4; ++i)
      if (late > limits[i]) ++over[i];
    if (late > 1) next = now;  // (a late wake-up does not queue up the missed ones)
    if (ms_between(&start, &now) > seconds * 1e3) break;
  }
  printf("%s: %ld wake-ups in %.0f s; later than 1/5/10/20 ms: %ld/%ld/%ld/%ld; worst %.1f ms\n",
         realtime ? "SCHED_FIFO 20" : "ordinary priority (real-time refused)", wakeups, seconds,
         over[0], over[1], over[2], over[3], worst);
  return 0;
}
