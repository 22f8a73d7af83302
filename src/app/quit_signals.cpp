// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/quit_signals.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "window/before_closing.h"

namespace vornix {

static_assert(kQuitSignals[0] == SIGHUP && kQuitSignals[1] == SIGINT && kQuitSignals[2] == SIGTERM);

QuitSignals::QuitSignals(GApplication* app) : app_(app) {
  for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
    watches_[i] = Watch{this, kQuitSignals[i]};
    sources_[i].reset(g_unix_signal_add(kQuitSignals[i], &QuitSignals::arrived, &watches_[i]));
  }
}

void QuitSignals::endAs(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  _exit(signalExitStatus(signal));  // a signal whose default is not to end
}

gboolean QuitSignals::arrived(gpointer data) {
  const auto& watch = *static_cast<Watch*>(data);
  auto& self = *watch.owner;
  if (self.received_ != 0) {
    std::cerr << "vornix: " << strsignal(watch.signal) << " again: ending at once\n";
    endAs(watch.signal);
  }
  self.received_ = watch.signal;
  std::cerr << "vornix: " << strsignal(watch.signal)
            << ": ending as when the window closes (a second signal ends at once)\n";
  self.bound_.runOnceAfter(kQuitBound, [&self] {
    std::cerr << "vornix: the closing sequence outlasted " << kQuitBound.count()
              << " s: ending at once\n";
    endAs(self.received_);
  });
  // A sequence under way (the window's close request) goes on, and ends the
  // application when it is done.
  if (!closingUnderway()) g_application_quit(self.app_);
  return G_SOURCE_CONTINUE;
}

}  // namespace vornix
