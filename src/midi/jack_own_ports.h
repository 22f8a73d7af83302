// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instrument's own MIDI ports "in" and "out" on its JACK client "Vornix"
// (shared with the sound output's out_L and out_R, jack/shared_client.h), and
// the server's announcements of ports coming and going. JACK's process
// callback only moves bytes between the two ports and two lock-free ring
// buffers: what arrives at "in" is read on the main thread and put in the
// inbox, what is sent leaves "out" in the next cycle.

#include <functional>
#include <memory>
#include <string>

#include "midi/midi_inbox.h"
#include "midi/own_midi_ports.h"

namespace vornix {

// Opens the client with its two ports. What arrives at the input goes to
// `inbox` (from the default main context) as the input kOwnInputId;
// `portsChanged` is called, on JACK's notification thread, after ports
// appeared, vanished or were renamed, and from the default main context when
// the server shut down. Nothing when no JACK server runs or the client cannot
// be made.
std::unique_ptr<OwnMidiPorts> openJackOwnPorts(std::shared_ptr<MidiInbox> inbox,
                                               std::function<void()> portsChanged);

// A JACK client of the instrument that listens to another program's port:
// "Vornix-NN" (the number JACK gives) with one input port, connected from
// that port. Its process callback only moves the bytes that arrive to a
// lock-free ring buffer; they are read on the main thread and put in the
// inbox.
class JackListener {
 public:
  virtual ~JackListener() = default;
  // Any thread: the server shut down under the client.
  virtual bool gone() const = 0;
};

// Opens a listener whose input port is `portName`, connects the port
// `source` (a full JACK name) to it and starts it; what arrives goes to
// `inbox` as the input `id`. Nothing when there is no such port or the
// client cannot be made.
std::unique_ptr<JackListener> openJackListener(std::shared_ptr<MidiInbox> inbox, std::string id,
                                               const char* portName, const std::string& source);

}  // namespace vornix
