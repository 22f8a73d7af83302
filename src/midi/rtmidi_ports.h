// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The machine's MIDI ports through RtMidi: the ALSA sequencer where it can be
// opened, else a running JACK server. From the first listing on, the
// instrument has an input and an output port of its own ("in" and "out" of
// the MIDI client "Vornix"), which other programs connect to: on ALSA two
// RtMidi clients of that name, on JACK one client of its own
// (jack_own_ports.h). Connections the page makes itself go through further
// clients of that name: on JACK the inputs through clients of our own
// (jack_own_ports.h), whose real-time callbacks only move bytes, else RtMidi
// clients; JACK's ports are listed through the own client, without opening
// another. What is read from an input port is cut into
// complete messages and put in the inbox, and the MIDI system's
// announcements of ports coming and going are put there too.

#include <RtMidi.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/glib_source.h"
#include "midi/midi_inbox.h"
#include "midi/midi_port_watch.h"
#include "midi/midi_requests.h"
#include "midi/own_midi_ports.h"

namespace vornix {

// How often a MIDI system that went away is looked for again.
inline constexpr std::chrono::milliseconds kMidiRetryInterval{500};

class RtMidiPorts final : public MidiPorts {
 public:
  RtMidiPorts();
  ~RtMidiPorts() override;
  RtMidiPorts(const RtMidiPorts&) = delete;
  RtMidiPorts& operator=(const RtMidiPorts&) = delete;

  // Where the messages of open inputs arrive.
  MidiInbox& inbox() { return *inbox_; }

  std::optional<Listing> list() override;
  void keepListed(const MidiPortList& ports) override;
  bool openInput(const MidiPortInfo& port) override;
  bool send(const MidiPortInfo& port, const std::vector<MidiMessage>& messages) override;
  void close(const std::string& id) override;
  void closeAll() override;
  bool isInputOpen(const std::string& id) const override;
  std::string unavailableReason() const override;

  struct OpenInput;
  struct OpenOutput;

 private:
  // Closes every port and client of the MIDI system in use.
  void forgetSystem();
  // Lets go of every port and client of a JACK server that shut down without
  // closing them: closing a client of a server that is gone can block for
  // good in the JACK library. What they hold in this process stays until the
  // program ends; nothing is left in the server, which is gone.
  void abandonGoneSystem();

  std::shared_ptr<MidiInbox> inbox_;
  std::optional<RtMidi::Api> api_;        // the system of the last listing
  std::unique_ptr<OwnMidiPorts> own_;     // on JACK, also the port announcements
  bool ownInputOpen_ = false;             // the page listens to the own input
  std::unique_ptr<MidiPortWatch> watch_;  // on ALSA
  std::map<std::string, std::unique_ptr<OpenInput>> inputs_;
  std::map<std::string, std::unique_ptr<OpenOutput>> outputs_;
  std::optional<RtMidi::Api> lostApi_;  // the system that went away
  std::string lostReason_;              // why the system in use went away, until one answers
  // While the system in use is away: asks for a listing (as a port
  // announcement) every kMidiRetryInterval, until a system answers again. No
  // MIDI system tells when it (or another) starts.
  SourceId retry_;
};

}  // namespace vornix
