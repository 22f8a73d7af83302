// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instrument's JACK client "Vornix": its own MIDI ports "in" and "out",
// and the server's announcements of ports coming and going. JACK's process
// callback only moves bytes between the two ports and two lock-free ring
// buffers: what arrives at "in" is read on the main thread and put in the
// inbox, what is sent leaves "out" in the next cycle.

#include <functional>
#include <memory>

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

}  // namespace vornix
