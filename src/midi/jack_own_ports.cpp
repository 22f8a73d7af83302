// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/jack_own_ports.h"

#include <glib-unix.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "common/glib_source.h"
#include "jack/client_hub.h"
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

// A port of the client, unregistered before the client closes.
struct PortUnregister {
  jack_client_t* client = nullptr;
  void operator()(jack_port_t* port) const { jack_port_unregister(client, port); }
};
using Port = std::unique_ptr<jack_port_t, PortUnregister>;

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
// beside the sound output's; a listener is a client of its own. Either way
// the client's callbacks reach the ports through its hub (jack/client_hub.h).
class JackOwnPorts final : public OwnMidiPorts, public JackListener, public jack::Part {
 public:
  JackOwnPorts(ClientKind kind, std::shared_ptr<MidiInbox> inbox,
               std::function<void()> portsChanged)
      : kind_(std::move(kind)),
        inbox_(std::move(inbox)),
        portsChanged_(std::move(portsChanged)),
        wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~JackOwnPorts() override {
    if (!hub_) return;
    if (attached_) hub_->detach(*this);
    // The ports of a server that went away are not unregistered: nothing is
    // left of them in the server, and the hub lets the client go.
    if (serverGone_ || hub_->gone()) {
      static_cast<void>(output_.release());
      static_cast<void>(input_.release());
      return;
    }
    hub_->ask([this](jack_client_t*) {
      output_.reset();
      input_.reset();
    });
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
      hub_ = jack::acquireSharedClient();
    } else {
      jack_status_t status{};
      hub_ = jack::ClientHub::open(kClientName, JackNoStartServer, status);
    }
    if (!hub_) return false;
    const bool registered = hub_->ask([this](jack_client_t* client) {
      input_ = Port(
          jack_port_register(client, kind_.inputPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0),
          PortUnregister{client});
      if (!input_ || !kind_.outputPort) return static_cast<bool>(input_);
      output_ = Port(
          jack_port_register(client, kind_.outputPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0),
          PortUnregister{client});
      return static_cast<bool>(output_);
    });
    if (!registered) return false;
    source_.reset(g_unix_fd_add(wake_.get(), G_IO_IN, &JackOwnPorts::readable, this));
    // The client's callbacks reach the ports from here on: at once on the
    // shared client, which runs already; a listener's once it starts below.
    attached_ = hub_->attach(*this);
    if (!attached_ || kind_.own) return attached_;
    // One pass of the process callback before a listener's first cycle (the
    // client is not active yet: its input reads as empty), so that the code
    // it runs is mapped in the process before the real-time thread needs it.
    // A page fault in a cycle waits for the process's memory map, which an
    // ordinary thread may hold while it is not running: the cycle is then
    // missed.
    hub_->ask([this](jack_client_t* client) { process(jack_get_buffer_size(client)); });
    return hub_->activate();
  }

  // Connects the port `source` of another program to the input; false when
  // there is no such port or JACK refuses.
  bool listenTo(const std::string& source) {
    return hub_->ask([&](jack_client_t* client) {
      jack_port_t* port = jack_port_by_name(client, source.c_str());
      if (!port || !(jack_port_flags(port) & JackPortIsOutput)) return false;
      const int made = jack_connect(client, source.c_str(), jack_port_name(input_.get()));
      return made == 0 || made == EEXIST;
    });
  }

  bool gone() const override { return serverGone_ || (hub_ && hub_->gone()); }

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

  bool systemGone() const override { return serverGone_ || (hub_ && hub_->gone()); }
  // The server no longer answers, whether or not its shutdown was told yet:
  // every part on the client treats it as gone (the sound output too).
  void markSystemGone() override {
    serverGone_ = true;
    if (hub_) hub_->abandon();
  }

 private:
  // The names of the server's MIDI ports with `flags`, in the server's
  // order; false when the server gives no list.
  bool portNames(JackPortFlags flags, std::vector<std::string>& names) {
    struct Free {
      void operator()(const char** list) const { jack_free(static_cast<void*>(list)); }
    };
    const std::unique_ptr<const char*, Free> found(hub_->ask([flags](jack_client_t* client) {
      return jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    }));
    if (!found) return false;
    for (const char** name = found.get(); *name; ++name) names.emplace_back(*name);
    return true;
  }

  // On JACK's real-time thread: no allocation, no locks, no logging.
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

  // The client's callbacks (jack::Part).
  void process(jack_nframes_t frames) noexcept override {
    readInput(frames);
    if (output_) writeOutput(frames);
  }
  void portsChanged() override { portsChanged_(); }
  // As in a signal handler: only a flag and the wake-up; the main thread
  // tells of the change.
  void shutDown() override {
    serverGone_ = true;
    static_cast<void>(eventfd_write(wake_.get(), 1));
  }

  // Declared in the order of need: each member goes before what it uses.
  ClientKind kind_;
  std::shared_ptr<MidiInbox> inbox_;
  std::function<void()> portsChanged_;
  MidiInputParser parser_;  // main thread only
  Ring incoming_;           // process callback → main thread
  Ring outgoing_;           // main thread → process callback
  std::atomic<bool> serverGone_ = false;
  bool goneTold_ = false;                 // main thread only
  Fd wake_;                               // counts the wake-ups of the main thread
  SourceId source_;                       // reads the input when woken
  std::shared_ptr<jack::ClientHub> hub_;  // the shared client, or a listener's own
  bool attached_ = false;
  Port input_;  // (they go before the client)
  Port output_;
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
