// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack_own_ports.h"

#include <glib-unix.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "common/glib_source.h"
#include "jack/shared_client.h"

namespace vornix {
namespace {

// A listener's name, which JACK makes unique ("Vornix-01", …); the own
// ports' client is the instrument's shared one ("Vornix", "Vornix (2)", …).
constexpr char kClientName[] = "Vornix";
constexpr char kInputPort[] = "in";
constexpr char kOutputPort[] = "out";

// Bytes of messages that each ring buffer holds between two reads: 1 MiB is
// about 150,000 control changes, several seconds of a controller flooding the
// port, so a main loop held up for a moment loses none of a knob's last values.
constexpr std::size_t kRingBytes = 1024 * 1024;
// Messages are written to the ring buffers after their length.
using EventLength = std::uint32_t;

// What the page never sees, so it is not passed on: system-exclusive, timing
// (clock, time code) and active sensing.
bool passedToPage(std::uint8_t status) {
  return status != 0xF0 && status != 0xF1 && status != 0xF8 && status != 0xFE;
}

struct RingFree {
  void operator()(jack_ringbuffer_t* ring) const { jack_ringbuffer_free(ring); }
};
using Ring = std::unique_ptr<jack_ringbuffer_t, RingFree>;

Ring makeRing() {
  Ring ring(jack_ringbuffer_create(kRingBytes));
  // Kept in memory, so that the process callback never waits for a page.
  if (ring) jack_ringbuffer_mlock(ring.get());
  return ring;
}

// Whether a whole message (its length and its bytes) waits in `ring`; its
// length then in `length`.
bool messageWaits(jack_ringbuffer_t* ring, EventLength& length) {
  const std::size_t waiting = jack_ringbuffer_read_space(ring);
  if (waiting < sizeof length) return false;
  jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&length), sizeof length);
  return waiting >= sizeof length + length;
}

struct ClientClose {
  void operator()(jack_client_t* client) const { jack_client_close(client); }
};
using Client = std::unique_ptr<jack_client_t, ClientClose>;

// A port of the client, unregistered before the client closes.
struct PortUnregister {
  jack_client_t* client = nullptr;
  void operator()(jack_port_t* port) const { jack_port_unregister(client, port); }
};
using Port = std::unique_ptr<jack_port_t, PortUnregister>;

// Keeps the client's callbacks running; they stop before anything they use
// goes.
struct Deactivate {
  void operator()(jack_client_t* client) const { jack_deactivate(client); }
};
using Activation = std::unique_ptr<jack_client_t, Deactivate>;

// A file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a client of the instrument is: its own ports (an input and an output
// on the shared client "Vornix" or "Vornix (N)", bringing the port
// announcements), or a listener (one input port, under the name JACK makes
// unique: "Vornix-NN").
struct ClientKind {
  std::string inputId;     // the inbox's name for what arrives
  const char* inputPort;   // the input port's name
  const char* outputPort;  // the output port's name; none for a listener
  bool own;                // exact name; announces ports
};

// The own ports live on the instrument's shared client (jack/shared_client.h),
// beside the sound output's; a listener is a client of its own.
class JackOwnPorts final : public OwnMidiPorts, public JackListener, public jack::Part {
 public:
  JackOwnPorts(ClientKind kind, std::shared_ptr<MidiInbox> inbox,
               std::function<void()> portsChanged)
      : kind_(std::move(kind)),
        inbox_(std::move(inbox)),
        portsChanged_(std::move(portsChanged)),
        wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~JackOwnPorts() override {
    if (shared_ && attached_) shared_->detach(*this);
    // A client whose server shut down is let go, not closed: closing it can
    // block for good in the JACK library, and nothing is left in the server.
    // Its callbacks do not run again (the server that drove them is gone).
    if (serverGone_) {
      static_cast<void>(active_.release());
      static_cast<void>(output_.release());
      static_cast<void>(input_.release());
      static_cast<void>(client_.release());
    }
  }
  JackOwnPorts(const JackOwnPorts&) = delete;
  JackOwnPorts& operator=(const JackOwnPorts&) = delete;

  // Makes the rings, the client and its ports, and starts it; false on any
  // failure.
  bool start() {
    incoming_ = makeRing();
    outgoing_ = makeRing();
    if (!incoming_ || !outgoing_ || wake_.get() < 0) return false;
    if (kind_.own) {
      shared_ = jack::SharedClient::acquire();
      if (!shared_) return false;
    } else {
      jack_status_t status{};
      client_.reset(jack_client_open(kClientName, JackNoStartServer, &status));
      if (!client_) return false;
    }
    jack_client_t* client = this->client();
    input_ = Port(
        jack_port_register(client, kind_.inputPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0),
        PortUnregister{client});
    if (!input_) return false;
    if (kind_.outputPort) {
      output_ = Port(
          jack_port_register(client, kind_.outputPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0),
          PortUnregister{client});
      if (!output_) return false;
    }
    source_.reset(g_unix_fd_add(wake_.get(), G_IO_IN, &JackOwnPorts::readable, this));
    if (kind_.own) {
      // The shared client runs already: its callbacks reach the ports from here.
      attached_ = shared_->attach(*this);
      return attached_;
    }
    if (jack_set_process_callback(client, &JackOwnPorts::process, this) != 0 ||
        jack_set_thread_init_callback(client, &JackOwnPorts::threadStarts, this) != 0) {
      return false;
    }
    jack_on_shutdown(client, &JackOwnPorts::shutDown, this);
    // One pass of the process callback before the first cycle (the client is
    // not active yet: its input reads as empty, its output goes nowhere), so
    // that the code it runs is mapped in the process before the real-time
    // thread needs it. A page fault in a cycle waits for the process's
    // memory map, which an ordinary thread may hold while it is not running:
    // the cycle is then missed.
    process(jack_get_buffer_size(client), this);
    if (jack_activate(client) != 0) return false;
    active_.reset(client);
    return true;
  }

  // Connects the port `source` of another program to the input; false when
  // there is no such port or JACK refuses.
  bool listenTo(const std::string& source) {
    jack_port_t* port = jack_port_by_name(client(), source.c_str());
    if (!port || !(jack_port_flags(port) & JackPortIsOutput)) return false;
    const int made = jack_connect(client(), source.c_str(), jack_port_name(input_.get()));
    return made == 0 || made == EEXIST;
  }

  bool gone() const override { return serverGone_; }

  jack_client_t* client() const { return shared_ ? shared_->get() : client_.get(); }

  bool send(const std::vector<MidiMessage>& messages) override {
    if (!output_) return false;
    jack_ringbuffer_t* ring = outgoing_.get();
    for (const auto& message : messages) {
      if (message.empty()) continue;
      const auto length = static_cast<EventLength>(message.size());
      if (jack_ringbuffer_write_space(ring) < sizeof length + length) return false;
      // (The process callback takes a message only once all of it is there.)
      jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&length), sizeof length);
      jack_ringbuffer_write(ring, reinterpret_cast<const char*>(message.data()), length);
    }
    return true;
  }

  bool listsPorts() const override { return true; }
  bool listPorts(SystemPorts& ports) override {
    if (serverGone_) return false;
    // The own ports are among them: no list at all means no answer.
    return portNames(JackPortIsOutput, ports.readable) &&
           portNames(JackPortIsInput, ports.writable);
  }

  bool systemGone() const override { return serverGone_; }
  void markSystemGone() override { serverGone_ = true; }

 private:
  // The names of the server's MIDI ports with `flags`, in the server's
  // order; false when the server gives no list.
  bool portNames(JackPortFlags flags, std::vector<std::string>& names) {
    struct Free {
      void operator()(const char** list) const { jack_free(static_cast<void*>(list)); }
    };
    const std::unique_ptr<const char*, Free> found(
        jack_get_ports(client(), nullptr, JACK_DEFAULT_MIDI_TYPE, flags));
    if (!found) return false;
    for (const char** name = found.get(); *name; ++name) names.emplace_back(*name);
    return true;
  }

  // On JACK's real-time thread as it starts, before its first cycle: touches
  // the stack that the cycles use, so that no cycle waits for a fresh page,
  // and raises the thread one step above the priority JACK gives its
  // clients (never to the server's own): the web engine's threads in this
  // process run at that same priority, round-robin, and one of them busy on
  // the processor kept the cycle waiting for its whole time slice.
  static void threadStarts(void* data) {
    constexpr std::size_t kStackTouched = 64 * 1024;
    char stack[kStackTouched];
    explicit_bzero(stack, sizeof stack);
    jack_client_t* client = static_cast<JackOwnPorts*>(data)->client();
    const int given = jack_client_real_time_priority(client);
    const int most = jack_client_max_real_time_priority(client);
    if (given >= 0 && given < most) {
      static_cast<void>(jack_acquire_real_time_scheduling(pthread_self(), given + 1));
    }
  }

  // On JACK's realtime thread: no allocation, no locks, no logging.
  static int process(jack_nframes_t frames, void* data) {
    auto& self = *static_cast<JackOwnPorts*>(data);
    self.readInput(frames);
    if (self.output_) self.writeOutput(frames);
    return 0;
  }

  void readInput(jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(input_.get(), frames);
    jack_ringbuffer_t* ring = incoming_.get();
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    bool added = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      if (event.size == 0 || !passedToPage(event.buffer[0])) continue;
      const auto length = static_cast<EventLength>(event.size);
      // A ring not read for a while: what does not fit is dropped.
      if (jack_ringbuffer_write_space(ring) < sizeof length + length) break;
      jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&length), sizeof length);
      jack_ringbuffer_write(ring, reinterpret_cast<const char*>(event.buffer), length);
      added = true;
    }
    // Wakes the main thread (a counter that never blocks).
    if (added) static_cast<void>(eventfd_write(wake_.get(), 1));
  }

  void writeOutput(jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(output_.get(), frames);
    jack_midi_clear_buffer(buffer);
    jack_ringbuffer_t* ring = outgoing_.get();
    // A message that cannot go even in an empty buffer is dropped.
    const std::size_t most = jack_midi_max_event_size(buffer);
    EventLength length = 0;
    while (messageWaits(ring, length)) {
      if (length > most) {
        jack_ringbuffer_read_advance(ring, sizeof length + length);
        continue;
      }
      // A full buffer leaves the rest for the next cycle.
      jack_midi_data_t* place = jack_midi_event_reserve(buffer, 0, length);
      if (!place) break;
      jack_ringbuffer_read_advance(ring, sizeof length);
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(place), length);
    }
  }

  // On the main thread: hands what arrived at the input to the inbox, and
  // tells that the server went away.
  static gboolean readable(gint, GIOCondition, gpointer data) {
    auto& self = *static_cast<JackOwnPorts*>(data);
    eventfd_t wakes = 0;
    static_cast<void>(eventfd_read(self.wake_.get(), &wakes));
    jack_ringbuffer_t* ring = self.incoming_.get();
    std::vector<MidiMessage> parsed;
    std::vector<std::uint8_t> bytes;
    EventLength length = 0;
    while (messageWaits(ring, length)) {
      jack_ringbuffer_read_advance(ring, sizeof length);
      bytes.resize(length);
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(bytes.data()), length);
      self.parser_.feed(bytes, parsed);
    }
    if (!parsed.empty()) self.inbox_->add(self.kind_.inputId, parsed);
    if (self.kind_.own && self.serverGone_ && !self.goneTold_) {
      self.goneTold_ = true;
      self.portsChanged_();
    }
    return G_SOURCE_CONTINUE;
  }

  // The shared client's callbacks (jack::Part), for the own ports.
  void process(jack_nframes_t frames) noexcept override { process(frames, this); }
  void portsChanged() override { portsChanged_(); }
  void shutDown() override { shutDown(this); }

  // As in a signal handler: only a flag and the wake-up; the main thread
  // tells of the change.
  static void shutDown(void* data) {
    auto& self = *static_cast<JackOwnPorts*>(data);
    self.serverGone_ = true;
    static_cast<void>(eventfd_write(self.wake_.get(), 1));
  }

  // Declared in the order of need: each member goes before what it uses.
  ClientKind kind_;
  std::shared_ptr<MidiInbox> inbox_;
  std::function<void()> portsChanged_;
  MidiInputParser parser_;  // main thread only
  Ring incoming_;           // process callback → main thread
  Ring outgoing_;           // main thread → process callback
  std::atomic<bool> serverGone_ = false;
  bool goneTold_ = false;                       // main thread only
  Fd wake_;                                     // counts the wake-ups of the main thread
  SourceId source_;                             // reads the input when woken
  std::shared_ptr<jack::SharedClient> shared_;  // the own ports' client
  bool attached_ = false;
  Client client_;  // a listener's
  Port input_;
  Port output_;
  Activation active_;  // goes first: the callbacks stop
};

}  // namespace

std::unique_ptr<OwnMidiPorts> openJackOwnPorts(std::shared_ptr<MidiInbox> inbox,
                                               std::function<void()> portsChanged) {
  auto ports =
      std::make_unique<JackOwnPorts>(ClientKind{kOwnInputId, kInputPort, kOutputPort, true},
                                     std::move(inbox), std::move(portsChanged));
  if (!ports->start()) return nullptr;
  return ports;
}

std::unique_ptr<JackListener> openJackListener(std::shared_ptr<MidiInbox> inbox, std::string id,
                                               const char* portName, const std::string& source) {
  auto listener = std::make_unique<JackOwnPorts>(
      ClientKind{std::move(id), portName, nullptr, false}, std::move(inbox), [] {});
  if (!listener->start() || !listener->listenTo(source)) return nullptr;
  return listener;
}

}  // namespace vornix
