// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instrument's own JACK client, shared by the parts of the program that
// have ports there: the sound output (out_L, out_R) and the MIDI ports (in,
// out). One client "Vornix" with all four ports, so that a patchbay shows the
// instrument as one, under its own name ("Vornix (2)", "Vornix (3)", … for a
// further instance). The client is made by the first part that needs it and
// closed with the last one's hold on it.
//
// Its callbacks go to the parts attached: the process callback (JACK's
// real-time thread) only loads atomics before calling each part's process.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace vornix::jack {

// What a part of the program hears from the shared client.
class Part {
 public:
  virtual ~Part() = default;
  // On JACK's real-time thread: no allocation, no locks, no logging.
  virtual void process(jack_nframes_t /*frames*/) noexcept {}
  // On JACK's notification thread.
  virtual void rateChanged(jack_nframes_t /*rate*/) {}
  virtual void periodChanged(jack_nframes_t /*frames*/) {}
  virtual void xrun() {}
  virtual void portsChanged() {}  // a port of any client came, went or was renamed
  // The server shut the client down: as in a signal handler, only flags.
  virtual void shutDown() {}
};

class SharedClient {
 public:
  // The instrument's client, made and started when there is none (or only
  // one whose server went away); null when no JACK server runs (never starts
  // one) or the client cannot be made.
  static std::shared_ptr<SharedClient> acquire();

  // Closes the client, or lets it go when its server shut down: closing it
  // then can block for good in the JACK library.
  ~SharedClient();
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;

  jack_client_t* get() const { return client_; }
  // Set from JACK's threads when the server shut the client down.
  bool gone() const { return gone_.load(); }

  // `part` hears the client's callbacks from now on; false when there is no
  // room for another part.
  bool attach(Part& part);
  // `part` hears no more; waits while a callback runs in it.
  void detach(Part& part);

  struct Token {};  // for make_shared only
  SharedClient(Token, jack_client_t* client) : client_(client) {}

 private:
  template <typename Call>
  void each(Call call) noexcept {
    for (std::size_t i = 0; i < kParts; ++i) {
      inUse_[i].fetch_add(1);
      if (Part* part = parts_[i].load()) call(*part);
      inUse_[i].fetch_sub(1);
    }
  }
  bool start();

  static int onProcess(jack_nframes_t frames, void* self) noexcept;
  static void onThreadStart(void* self);
  static int onRate(jack_nframes_t rate, void* self);
  static int onPeriod(jack_nframes_t frames, void* self);
  static int onXrun(void* self);
  static void onRegistered(jack_port_id_t, int, void* self);
  static void onRenamed(jack_port_id_t, const char*, const char*, void* self);
  static void onShutdown(jack_status_t, const char*, void* self);

  static constexpr std::size_t kParts = 4;
  jack_client_t* client_;
  std::atomic<bool> gone_{false};
  std::array<std::atomic<Part*>, kParts> parts_{};
  std::array<std::atomic<int>, kParts> inUse_{};
};

}  // namespace vornix::jack
