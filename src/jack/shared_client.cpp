// SPDX-License-Identifier: GPL-3.0-or-later
#include "jack/shared_client.h"

#include <mutex>
#include <string>

namespace vornix::jack {

namespace {

constexpr char kClientName[] = "Vornix";
// A further instance's client is "Vornix (2)", "Vornix (3)", …: not
// "Vornix-01", the names JACK gives the MIDI listeners, so that a patchbay
// tells the instruments' own ports from the listeners.
constexpr int kMostInstances = 16;

void quiet(const char*) {}

std::mutex openLock;
std::weak_ptr<ClientHub> current;  // under openLock

}  // namespace

std::shared_ptr<ClientHub> acquireSharedClient() {
  const std::lock_guard lock(openLock);
  if (auto open = current.lock(); open && !open->gone()) return open;
  // A missing server is the usual case, not an error worth a line on stderr.
  jack_set_error_function(&quiet);
  jack_set_info_function(&quiet);
  for (int instance = 1; instance <= kMostInstances; ++instance) {
    const std::string name = instance == 1
                                 ? kClientName
                                 : std::string(kClientName) + " (" + std::to_string(instance) + ")";
    jack_status_t status{};
    auto hub = ClientHub::open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), status);
    if (hub) {
      if (!hub->activate()) return nullptr;
      current = hub;
      return hub;
    }
    // A name in use is worth another try (JACK tells it as a server error);
    // no server is not.
    if (status & JackServerFailed) return nullptr;
  }
  return nullptr;
}

}  // namespace vornix::jack
