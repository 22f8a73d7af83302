#pragma once
// The host's start-up sequence: build the AppContext on the context thread,
// build the application and its window, and run the event loop.

namespace vornix {

// Exit status of every start-up failure.
inline constexpr int kStartupFailureStatus = 101;

// Runs the application; returns the process's exit status.
int run();

}  // namespace vornix
