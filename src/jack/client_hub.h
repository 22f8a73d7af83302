// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One JACK client of the instrument whose callbacks go to the parts of the
// program attached to it: the shared client "Vornix" (sound output and MIDI
// ports, jack/shared_client.h) and each MIDI listener "Vornix-NN".
//
// A client whose server went away is let go, not closed: closing it can block
// for good in the JACK library. Its library threads may still call back
// after that (a real-time thread woken as the server ends, a second shutdown
// notice), so the state the callbacks see is let go with it and never freed:
// no part is attached to it any more, and its process callback does nothing
// once the client is gone.
//
// All of the program's clients are of one server, and the library frees every
// client of a server that went away as the next client is opened, whether or
// not it was let go. So a server found gone through any client makes every
// client opened before it gone, and the program's requests to the library
// (opening clients, ports, connections) are made one at a time, each on a
// client not gone: none reaches a client the library freed.

#include <jack/jack.h>

#include <memory>
#include <mutex>
#include <type_traits>

namespace vornix::jack {

// What a part of the program hears from its client.
class Part {
 public:
  virtual ~Part() = default;
  // On JACK's real-time thread: no allocation, no locks, no logging.
  virtual void process(jack_nframes_t /*frames*/) noexcept {}
  // On JACK's notification thread.
  virtual void rateChanged(jack_nframes_t /*rate*/) {}
  virtual void periodChanged(jack_nframes_t /*frames*/) {}
  virtual void latencyChanged(jack_latency_callback_mode_t /*mode*/) {}
  virtual void xrun() {}
  virtual void portsChanged() {}  // a port of any client came, went or was renamed
  // The server shut the client down, or the client was found gone: as in a
  // signal handler, only flags.
  virtual void shutDown() {}
};

class ClientHub {
 public:
  // Opens a client (not active yet) with its callbacks set; null when there
  // is no server or JACK refuses, `status` then saying why.
  static std::shared_ptr<ClientHub> open(const char* name, jack_options_t options,
                                         jack_status_t& status);

  // Closes the client, or lets it go when it is gone (see above).
  ~ClientHub();
  ClientHub(const ClientHub&) = delete;
  ClientHub& operator=(const ClientHub&) = delete;

  // Starts the callbacks; false when JACK refuses.
  bool activate();

  // Runs `ask(client)`, which makes requests to the server (ports,
  // connections, lists), while no other thread makes one (the library's
  // request channel of a client mixes up the answers when two threads ask at
  // once, and both then wait for good); when the client is gone, does not run
  // it and gives what `ask` gives for a failure (a value-initialized result:
  // false, 0, null).
  template <typename Ask>
  auto ask(Ask ask) {
    using Result = decltype(ask(get()));
    const std::lock_guard lock(requestLock());
    if constexpr (std::is_void_v<Result>) {
      if (!gone()) ask(get());
    } else {
      return gone() ? Result{} : ask(get());
    }
  }

  // Held by every request to the library (see above); the same thread may
  // take it again.
  static std::recursive_mutex& requestLock();

  jack_client_t* get() const;
  // Set when the server shut this client or another one down, or when one
  // was abandoned.
  bool gone() const;
  // For a server found to no longer answer before its shutdown was told: the
  // client is gone from now on for every part, which hears shutDown().
  void abandon();

  // `part` hears the client's callbacks from now on; false when there is no
  // room for another part.
  bool attach(Part& part);
  // `part` hears no more; waits while a callback runs in it.
  void detach(Part& part);

  struct State;
  struct Token {};  // for make_shared only
  ClientHub(Token, std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vornix::jack
