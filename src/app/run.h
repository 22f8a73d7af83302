// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's start-up sequence: read the command line, build the AppContext
// on the context thread, build the application and its window, and run the
// event loop.

#include <pthread.h>

#include <functional>
#include <optional>

#include "config/app_context.h"

namespace vornix {

// Exit status of every start-up failure.
inline constexpr int kStartupFailureStatus = 101;

// Stack size of the context thread.
inline constexpr std::size_t kContextThreadStack = std::size_t{8} << 20;

// What the start-up sequence uses from outside; tests replace parts of it to
// force each failure.
struct StartupHooks {
  // Starts a thread, as pthread_create does (0 or an errno value).
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> createThread =
      pthread_create;
  // Builds the AppContext; a failure is reported by throwing.
  std::function<AppContext()> buildContext = buildAppContext;
};

// Builds the AppContext on the context thread (8 MiB stack, named for its
// job) and waits for it. On failure writes the diagnostics to stderr and
// returns nothing.
std::optional<AppContext> buildContextOnThread(const StartupHooks& hooks);

// Runs the application; returns the process's exit status: 0 after a normal
// end, kStartupFailureStatus after a start-up failure.
int run(const StartupHooks& hooks);
int run();

// The program's entry: answers --version and --help and rejects what it does
// not understand (kUsageStatus) without opening a window; otherwise run().
int run(int argc, const char* const* argv);

}  // namespace vornix
