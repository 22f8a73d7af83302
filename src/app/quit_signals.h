// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM (a logout, a service manager), SIGINT (Ctrl+C in a terminal) and
// SIGHUP (the terminal went) end the program as closing the window does:
// the closing sequence runs (window/before_closing.h), then the process ends
// with the status the signal gives (128 + its number, as a shell shows it).
// A second signal while that sequence runs ends the program at once, and so
// does the sequence outlasting kQuitBound.
//
// The signals are taken through GLib's main loop (g_unix_signal_add): the
// handler the system calls only wakes the loop, and all the work runs there.

#include <gio/gio.h>

#include <array>
#include <chrono>

#include "common/glib_source.h"

namespace vornix {

inline constexpr std::array<int, 3> kQuitSignals = {1 /* SIGHUP */, 2 /* SIGINT */,
                                                    15 /* SIGTERM */};
// The longest the closing sequence may take once a signal asked to end.
inline constexpr std::chrono::seconds kQuitBound{30};

// The status a shell shows for a process ended by `signal`.
constexpr int signalExitStatus(int signal) { return 128 + signal; }

class QuitSignals {
 public:
  // Watches the signals for as long as this lives; the first one quits `app`
  // (whose end runs the closing sequence) unless that sequence already runs.
  explicit QuitSignals(GApplication* app);
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The signal that asked the program to end, 0 for none.
  int received() const { return received_; }

  // Ends the process as `signal` does by default (its default action
  // re-raised), now. Does not return.
  [[noreturn]] static void endAs(int signal);

 private:
  struct Watch {
    QuitSignals* owner;
    int signal;
  };
  static gboolean arrived(gpointer data);

  GApplication* app_;
  int received_ = 0;
  std::array<Watch, kQuitSignals.size()> watches_{};
  std::array<SourceId, kQuitSignals.size()> sources_;
  SourceId bound_;  // ends the process should the closing sequence outlast kQuitBound
};

}  // namespace vornix
