// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What may cross the MIDI bridge between the page and the machine's MIDI
// system: the page may send only complete MIDI 1.0 short messages (no
// system-exclusive, nothing partial, nothing oversized); bytes read from a
// port are cut into complete messages, and whatever is malformed is dropped
// whole, never passed on half-parsed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornix {

using MidiMessage = std::vector<std::uint8_t>;

// The length in bytes of the short message that `status` starts: 3 for note
// off/on, key pressure, control change and pitch bend; 2 for program change,
// channel pressure, time code and song select; 3 for song position; 1 for tune
// request and the real-time messages. 0 where `status` starts no short
// message: a data byte, system-exclusive (F0, F7) and the undefined F4, F5,
// F9 and FD.
std::size_t midiShortMessageLength(std::uint8_t status);

// The most bytes one send from the page may carry.
inline constexpr std::size_t kMaxMidiSendBytes = 256;

// The page's data for one send, as the numbers it gave, cut into complete
// short messages. Nothing at all when any number is not an integer 0 to 255,
// when a message is cut short, starts without a status byte (no running
// status), is system-exclusive or undefined, or when the data is empty or
// longer than kMaxMidiSendBytes.
std::optional<std::vector<MidiMessage>> parseOutgoingMidi(std::span<const double> values);

// Cuts the bytes read from one input port into complete short messages.
// Running status is followed for channel messages; real-time bytes are passed
// on at once as messages of their own, also between the bytes of another
// message, which they leave intact. System-exclusive data is dropped, as are
// data bytes without a status, undefined status bytes and a message cut short
// by a new status byte. The state carries over between calls.
class MidiInputParser {
 public:
  void feed(std::span<const std::uint8_t> bytes, std::vector<MidiMessage>& out);

 private:
  std::uint8_t runningStatus_ = 0;  // 0: none
  MidiMessage pending_;             // the message being gathered
  bool inSysEx_ = false;
};

// A port of the machine's MIDI system as the page knows it: an id the bridge
// gave it when it first appeared, the system's name for it, which of the
// ports of that name it is (0 for the first), whether it is the instrument's
// own port, and whether it is there now. A port keeps its id while it is
// away, and a port of the same name that comes back takes it again.
struct MidiPortInfo {
  std::string id;
  std::string name;
  unsigned index = 0;
  bool own = false;
  bool connected = true;
};

// The instrument's own ports as the page sees them.
inline constexpr char kOwnInputId[] = "input-vornix";
inline constexpr char kOwnOutputId[] = "output-vornix";
inline constexpr char kOwnInputName[] = "Vornix In";
inline constexpr char kOwnOutputName[] = "Vornix Out";

// Every port seen since access was granted, in the order they first appeared.
struct MidiPortList {
  std::vector<MidiPortInfo> inputs;
  std::vector<MidiPortInfo> outputs;
  // Why no MIDI system answers now ("the JACK server stopped"); empty while
  // one does.
  std::string unavailable;

  // The output or input with this exact id; nothing for an unknown id or for
  // the id of a port of the other direction.
  const MidiPortInfo* findOutput(std::string_view id) const;
  const MidiPortInfo* findInput(std::string_view id) const;

  // Takes the system's port names as they stand now (in the system's order,
  // without the own ports) and whether the own ports are there: known ports
  // that are listed are connected, the others disconnected, and new ones are
  // added with new ids ("input-0", "input-1", … and "output-0", …; the own
  // ports kOwnInputId and kOwnOutputId). True when anything the page sees
  // changed.
  bool update(const std::vector<std::string>& inputNames,
              const std::vector<std::string>& outputNames, bool ownPorts);
  // Marks every port disconnected; true when any was connected.
  bool disconnectAll();
};

// Builds the page's port list from the names in the system's order.
MidiPortList makeMidiPortList(const std::vector<std::string>& inputNames,
                              const std::vector<std::string>& outputNames, bool ownPorts = false);

// The port list as the page's shim reads it:
// {"inputs":[{"id":"input-0","name":"…","state":"connected"},…],
// "outputs":[…]}, with "unavailable":"<why>" while no MIDI system answers. Names must be valid
// UTF-8; quotes, backslashes and control characters are escaped.
std::string midiPortListJson(const MidiPortList& ports);

// Messages received from input ports, each with the id of its port.
using MidiBatch = std::vector<std::pair<std::string, MidiMessage>>;

// Incoming messages held for the page at most; the oldest go first.
inline constexpr std::size_t kMaxHeldMidiMessages = 4096;

// Messages received from input ports, as the shim reads them:
// [["input-0",[176,18,64]],…].
std::string midiBatchJson(const MidiBatch& batch);

// What a receive request brings the page: the messages, and the port list
// when it changed since the last answer:
// {"ports":{…},"messages":[…]} or {"messages":[…]}.
std::string midiUpdateJson(const MidiPortList* ports, const MidiBatch& batch);

}  // namespace vornix
