// SPDX-License-Identifier: GPL-3.0-or-later
#include "jack/client_hub.h"

#include <jack/thread.h>
#include <pthread.h>
#include <string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace vornix::jack {

// What the callbacks reach: let go together with the client.
struct ClientHub::State {
  static constexpr std::size_t kParts = 4;

  jack_client_t* client = nullptr;
  unsigned server = 0;  // the count of servers lost before it was opened
  std::atomic<bool> gone{false};
  std::array<std::atomic<Part*>, kParts> parts{};
  std::array<std::atomic<int>, kParts> inUse{};

  template <typename Call>
  void each(Call call) noexcept {
    for (std::size_t i = 0; i < kParts; ++i) {
      inUse[i].fetch_add(1);
      if (Part* part = parts[i].load()) call(*part);
      inUse[i].fetch_sub(1);
    }
  }
};

namespace {

using State = ClientHub::State;

// How many times the server was found gone: a client opened before the last
// time is gone.
std::atomic<unsigned> serversLost{0};

State& of(void* data) { return *static_cast<State*>(data); }

bool isGone(const State& state) { return state.gone.load() || state.server != serversLost.load(); }

// This client's server is gone, and with it every client opened before: a
// later notice from a client of an earlier server changes nothing.
void lose(State& state) {
  state.gone.store(true);
  unsigned server = state.server;
  serversLost.compare_exchange_strong(server, server + 1);
}

// Runs `call` for a callback of the JACK library, which cancels its own
// threads (asynchronously: anywhere) when a server goes away. A cancellation
// that unwound through the parts' code would end the program, as it does
// through any function that must not throw; so none is taken while the parts
// run, and one that came meanwhile is taken as the callback returns, in this
// function (which may be unwound) rather than in theirs. Cheap enough for the
// real-time thread: no lock, no system call.
template <typename Call>
void uncancelled(Call call) {
  int was = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &was);
  call();
  pthread_setcancelstate(was, nullptr);
}

int onProcess(jack_nframes_t frames, void* data) {
  State& state = of(data);
  // A gone client's ports belong to no server: nothing touches them.
  if (isGone(state)) return 0;
  uncancelled([&] { state.each([frames](Part& part) { part.process(frames); }); });
  return 0;
}

// On JACK's real-time thread as it starts, before its first cycle: touches
// the stack that the cycles use, so that no cycle waits for a fresh page, and
// raises the thread one step above the priority JACK gives its clients
// (never to the server's own): the web engine's threads in this process run
// at that same priority, round-robin, and one of them busy on the processor
// kept the cycle waiting for its whole time slice.
void onThreadStart(void* data) {
  constexpr std::size_t kStackTouched = 64 * 1024;
  char stack[kStackTouched];
  explicit_bzero(stack, sizeof stack);
  jack_client_t* client = of(data).client;
  const int given = jack_client_real_time_priority(client);
  const int most = jack_client_max_real_time_priority(client);
  if (given >= 0 && given < most)
    static_cast<void>(jack_acquire_real_time_scheduling(pthread_self(), given + 1));
}

// The notification thread's callbacks: each part hears `call`.
template <typename Call>
void tell(void* data, Call call) {
  uncancelled([&] { of(data).each(call); });
}

int onRate(jack_nframes_t rate, void* data) {
  tell(data, [rate](Part& part) { part.rateChanged(rate); });
  return 0;
}

int onPeriod(jack_nframes_t frames, void* data) {
  tell(data, [frames](Part& part) { part.periodChanged(frames); });
  return 0;
}

void onLatency(jack_latency_callback_mode_t mode, void* data) {
  tell(data, [mode](Part& part) { part.latencyChanged(mode); });
}

int onXrun(void* data) {
  tell(data, [](Part& part) { part.xrun(); });
  return 0;
}

void onRegistered(jack_port_id_t, int, void* data) {
  tell(data, [](Part& part) { part.portsChanged(); });
}

void onRenamed(jack_port_id_t, const char*, const char*, void* data) {
  tell(data, [](Part& part) { part.portsChanged(); });
}

// Called on whichever library thread finds the server gone first, and maybe
// on a second one after it.
void onShutdown(jack_status_t, const char*, void* data) {
  lose(of(data));
  tell(data, [](Part& part) { part.shutDown(); });
}

}  // namespace

std::shared_ptr<ClientHub> ClientHub::open(const char* name, jack_options_t options,
                                           jack_status_t& status) {
  const std::lock_guard lock(requestLock());
  auto state = std::make_unique<State>();
  state->server = serversLost.load();
  state->client = jack_client_open(name, options, &status);
  if (!state->client) return nullptr;
  void* const data = state.get();
  // Owned from here: a failure below closes the client.
  auto hub = std::make_shared<ClientHub>(Token{}, std::move(state));
  jack_client_t* client = hub->get();
  if (jack_set_process_callback(client, &onProcess, data) != 0 ||
      jack_set_thread_init_callback(client, &onThreadStart, data) != 0 ||
      jack_set_sample_rate_callback(client, &onRate, data) != 0 ||
      jack_set_buffer_size_callback(client, &onPeriod, data) != 0 ||
      jack_set_latency_callback(client, &onLatency, data) != 0 ||
      jack_set_xrun_callback(client, &onXrun, data) != 0 ||
      jack_set_port_registration_callback(client, &onRegistered, data) != 0 ||
      jack_set_port_rename_callback(client, &onRenamed, data) != 0)
    return nullptr;
  jack_on_info_shutdown(client, &onShutdown, data);
  return hub;
}

ClientHub::ClientHub(Token, std::unique_ptr<State> state) : state_(std::move(state)) {}

ClientHub::~ClientHub() {
  const std::lock_guard lock(requestLock());
  if (gone()) {
    // Let go, with what its callbacks reach (see the header).
    static_cast<void>(state_.release());
    return;
  }
  jack_deactivate(state_->client);
  jack_client_close(state_->client);
}

bool ClientHub::activate() {
  return ask([](jack_client_t* client) { return jack_activate(client) == 0; });
}

jack_client_t* ClientHub::get() const { return state_->client; }

bool ClientHub::gone() const { return isGone(*state_); }

void ClientHub::abandon() {
  if (state_->gone.load()) return;
  lose(*state_);
  state_->each([](Part& part) { part.shutDown(); });
}

std::recursive_mutex& ClientHub::requestLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool ClientHub::attach(Part& part) {
  for (auto& slot : state_->parts) {
    Part* empty = nullptr;
    if (slot.compare_exchange_strong(empty, &part)) return true;
  }
  return false;
}

void ClientHub::detach(Part& part) {
  for (std::size_t i = 0; i < State::kParts; ++i) {
    Part* mine = &part;
    if (!state_->parts[i].compare_exchange_strong(mine, nullptr)) continue;
    while (state_->inUse[i].load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace vornix::jack
