// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_port_watch.h"

#include <alsa/asoundlib.h>
#include <glib-unix.h>
#include <poll.h>

#include <utility>

namespace vornix {
namespace {

// The watching client's name; it has no ports of its own that others see.
constexpr char kWatchClientName[] = "Vornix watch";

// A sequencer client subscribed to the system announce port, read from the
// default main context whenever the sequencer has events for it.
class AlsaPortWatch final : public MidiPortWatch {
 public:
  static std::unique_ptr<AlsaPortWatch> open(std::function<void()> changed) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return nullptr;
    auto watch = std::unique_ptr<AlsaPortWatch>(new AlsaPortWatch(seq, std::move(changed)));
    snd_seq_set_client_name(seq, kWatchClientName);
    // A port no other client can subscribe to: it only receives.
    const int port = snd_seq_create_simple_port(seq, "announcements",
                                                SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0 ||
        snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
      return nullptr;
    }
    pollfd descriptor{};
    if (snd_seq_poll_descriptors(seq, &descriptor, 1, POLLIN) != 1) return nullptr;
    watch->source_ = g_unix_fd_add(descriptor.fd, G_IO_IN, &AlsaPortWatch::readable, watch.get());
    return watch;
  }

  ~AlsaPortWatch() override {
    if (source_ != 0) g_source_remove(source_);
    snd_seq_close(seq_);
  }
  AlsaPortWatch(const AlsaPortWatch&) = delete;
  AlsaPortWatch& operator=(const AlsaPortWatch&) = delete;

 private:
  AlsaPortWatch(snd_seq_t* seq, std::function<void()> changed)
      : seq_(seq), changed_(std::move(changed)) {}

  static gboolean readable(gint, GIOCondition, gpointer data) {
    auto& self = *static_cast<AlsaPortWatch*>(data);
    bool changed = false;
    for (;;) {
      snd_seq_event_t* event = nullptr;
      const int result = snd_seq_event_input(self.seq_, &event);
      if (result == -ENOSPC) {
        changed = true;  // announcements were lost: list again to be sure
        continue;
      }
      if (result < 0 || !event) break;
      // Ports only: a client that comes or goes announces each of its ports
      // too, and listing opens clients without ports, whose announcements
      // would make every listing ask for the next one.
      switch (event->type) {
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
          changed = true;
          break;
        default:
          break;
      }
    }
    if (changed) self.changed_();
    return G_SOURCE_CONTINUE;
  }

  snd_seq_t* seq_;
  std::function<void()> changed_;
  guint source_ = 0;
};

}  // namespace

std::unique_ptr<MidiPortWatch> watchAlsaPorts(std::function<void()> changed) {
  return AlsaPortWatch::open(std::move(changed));
}

}  // namespace vornix
