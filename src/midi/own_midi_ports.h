// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instrument's own input and output port in the machine's MIDI system,
// which other programs connect to. They are there while the object lives;
// what arrives at the input goes to the inbox as the input kOwnInputId.

#include <string>
#include <vector>

#include "midi/midi_message.h"

namespace vornix {

class OwnMidiPorts {
 public:
  virtual ~OwnMidiPorts() = default;
  // Main thread: sends the messages out of the own output port, in order;
  // false when one of them could not go.
  virtual bool send(const std::vector<MidiMessage>& messages) = 0;
  // Any thread: the MIDI system went away under the ports (a JACK server
  // shut down). Then no client of it may be opened until all of its clients
  // are closed.
  virtual bool systemGone() const { return false; }
  // Main thread: the MIDI system is known to be going away (it takes no
  // more clients) before it told so; the ports are then let go, as after
  // its shutdown.
  virtual void markSystemGone() {}

  // The MIDI system's ports, by their full names: those that can be read
  // from (inputs to the instrument) and those that can be written to.
  struct SystemPorts {
    std::vector<std::string> readable;
    std::vector<std::string> writable;
  };
  // Whether listPorts() works for these ports' system: then the system's
  // ports are listed through the ports' own client, without opening another.
  virtual bool listsPorts() const { return false; }
  // Main thread: the system's ports now; false when the system does not
  // answer.
  virtual bool listPorts(SystemPorts& ports) {
    static_cast<void>(ports);
    return false;
  }
};

}  // namespace vornix
