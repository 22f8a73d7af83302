// SPDX-License-Identifier: GPL-3.0-or-later
#include "jack/shared_client.h"

#include <jack/thread.h>
#include <pthread.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace vornix::jack {

namespace {

constexpr char kClientName[] = "Vornix";
// A further instance's client is "Vornix (2)", "Vornix (3)", …: not
// "Vornix-01", the names JACK gives the MIDI listeners, so that a patchbay
// tells the instruments' own ports from the listeners.
constexpr int kMostInstances = 16;

void quiet(const char*) {}

std::mutex openLock;
std::weak_ptr<SharedClient> current;  // under openLock

}  // namespace

std::shared_ptr<SharedClient> SharedClient::acquire() {
  const std::lock_guard lock(openLock);
  if (auto open = current.lock(); open && !open->gone()) return open;
  // A missing server is the usual case, not an error worth a line on stderr.
  jack_set_error_function(&quiet);
  jack_set_info_function(&quiet);
  jack_client_t* client = nullptr;
  for (int instance = 1; !client && instance <= kMostInstances; ++instance) {
    const std::string name = instance == 1
                                 ? kClientName
                                 : std::string(kClientName) + " (" + std::to_string(instance) + ")";
    jack_status_t status{};
    client = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    // A name in use is worth another try (JACK tells it as a server error);
    // no server is not.
    if (!client && (status & JackServerFailed)) return nullptr;
  }
  if (!client) return nullptr;
  auto shared = std::make_shared<SharedClient>(Token{}, client);
  if (!shared->start()) return nullptr;
  current = shared;
  return shared;
}

bool SharedClient::start() {
  if (jack_set_process_callback(client_, &SharedClient::onProcess, this) != 0 ||
      jack_set_thread_init_callback(client_, &SharedClient::onThreadStart, this) != 0 ||
      jack_set_sample_rate_callback(client_, &SharedClient::onRate, this) != 0 ||
      jack_set_buffer_size_callback(client_, &SharedClient::onPeriod, this) != 0 ||
      jack_set_xrun_callback(client_, &SharedClient::onXrun, this) != 0 ||
      jack_set_port_registration_callback(client_, &SharedClient::onRegistered, this) != 0 ||
      jack_set_port_rename_callback(client_, &SharedClient::onRenamed, this) != 0)
    return false;
  jack_on_info_shutdown(client_, &SharedClient::onShutdown, this);
  return jack_activate(client_) == 0;
}

SharedClient::~SharedClient() {
  if (gone()) return;  // let go: see the header
  jack_deactivate(client_);
  jack_client_close(client_);
}

bool SharedClient::attach(Part& part) {
  for (auto& slot : parts_) {
    Part* empty = nullptr;
    if (slot.compare_exchange_strong(empty, &part)) return true;
  }
  return false;
}

void SharedClient::detach(Part& part) {
  for (std::size_t i = 0; i < kParts; ++i) {
    Part* mine = &part;
    if (!parts_[i].compare_exchange_strong(mine, nullptr)) continue;
    while (inUse_[i].load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

int SharedClient::onProcess(jack_nframes_t frames, void* self) noexcept {
  static_cast<SharedClient*>(self)->each([frames](Part& part) { part.process(frames); });
  return 0;
}

// On JACK's real-time thread as it starts, before its first cycle: touches
// the stack that the cycles use, so that no cycle waits for a fresh page, and
// raises the thread one step above the priority JACK gives its clients
// (never to the server's own): the web engine's threads in this process run
// at that same priority, round-robin, and one of them busy on the processor
// kept the cycle waiting for its whole time slice.
void SharedClient::onThreadStart(void* self) {
  constexpr std::size_t kStackTouched = 64 * 1024;
  char stack[kStackTouched];
  explicit_bzero(stack, sizeof stack);
  jack_client_t* client = static_cast<SharedClient*>(self)->client_;
  const int given = jack_client_real_time_priority(client);
  const int most = jack_client_max_real_time_priority(client);
  if (given >= 0 && given < most)
    static_cast<void>(jack_acquire_real_time_scheduling(pthread_self(), given + 1));
}

int SharedClient::onRate(jack_nframes_t rate, void* self) {
  static_cast<SharedClient*>(self)->each([rate](Part& part) { part.rateChanged(rate); });
  return 0;
}

int SharedClient::onPeriod(jack_nframes_t frames, void* self) {
  static_cast<SharedClient*>(self)->each([frames](Part& part) { part.periodChanged(frames); });
  return 0;
}

int SharedClient::onXrun(void* self) {
  static_cast<SharedClient*>(self)->each([](Part& part) { part.xrun(); });
  return 0;
}

void SharedClient::onRegistered(jack_port_id_t, int, void* self) {
  static_cast<SharedClient*>(self)->each([](Part& part) { part.portsChanged(); });
}

void SharedClient::onRenamed(jack_port_id_t, const char*, const char*, void* self) {
  static_cast<SharedClient*>(self)->each([](Part& part) { part.portsChanged(); });
}

void SharedClient::onShutdown(jack_status_t, const char*, void* self) {
  auto& shared = *static_cast<SharedClient*>(self);
  shared.gone_.store(true);
  shared.each([](Part& part) { part.shutDown(); });
}

}  // namespace vornix::jack
