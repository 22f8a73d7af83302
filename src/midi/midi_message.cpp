// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_message.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace vornix {

std::size_t midiShortMessageLength(std::uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xF0) {
    // The low four bits are the channel: 0x90 and 0x9F both give 0x90, three bytes.
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  }
  switch (status) {
    case 0xF1:  // MIDI time code quarter frame
    case 0xF3:  // song select
      return 2;
    case 0xF2:  // song position
      return 3;
    case 0xF6:  // tune request
    case 0xF8:  // timing clock
    case 0xFA:  // start
    case 0xFB:  // continue
    case 0xFC:  // stop
    case 0xFE:  // active sensing
    case 0xFF:  // reset
      return 1;
    default:  // F0, F7 (system-exclusive) and the undefined F4, F5, F9, FD
      return 0;
  }
}

std::optional<std::vector<MidiMessage>> parseOutgoingMidi(std::span<const double> values) {
  if (values.empty() || values.size() > kMaxMidiSendBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size());
  for (const double value : values) {
    // All of this must come before the cast, since converting a double that does not fit the byte
    // is undefined. 64 passes; 64.5, 256 and NaN do not.
    if (!std::isfinite(value) || value != std::floor(value) || value < 0 || value > 255) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  std::vector<MidiMessage> messages;
  // `at` stands on a status byte at each turn. For 192 5 144 60 100 the first message takes two
  // bytes, the second starts at 2 and ends at 5, the size of the data.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = midiShortMessageLength(bytes[at]);
    // A length of 0 must end the parse here, or `at` would not advance.
    if (length == 0 || at + length > bytes.size()) return std::nullopt;
    for (std::size_t i = at + 1; i < at + length; ++i) {
      if (bytes[i] >= 0x80) return std::nullopt;
    }
    messages.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
    at += length;
  }
  return messages;
}

// Appends to `out` without clearing it. The bytes 0x90 60 100 62 100 give two messages, the second
// with 0x90 put back in front.
void MidiInputParser::feed(std::span<const std::uint8_t> bytes, std::vector<MidiMessage>& out) {
  for (const std::uint8_t byte : bytes) {
    // Tested before the other status bytes, so a clock byte inside a note leaves pending_, the
    // running status and an open system-exclusive as they are. 0xF9 and 0xFD have length 0 and
    // vanish.
    if (byte >= 0xF8) {
      // Real-time: may come between any two bytes and changes no other state.
      if (midiShortMessageLength(byte) == 1) out.push_back({byte});
      continue;
    }
    if (byte >= 0x80) {
      // A status byte ends whatever was being gathered; an unfinished message
      // is dropped.
      pending_.clear();
      // Any status byte below 0xF8 other than 0xF0 ends a system-exclusive, not just 0xF7.
      inSysEx_ = byte == 0xF0;
      runningStatus_ = 0;
      const std::size_t length = midiShortMessageLength(byte);
      if (length == 1) {
        out.push_back({byte});
      } else if (length > 1) {
        pending_.push_back(byte);
        // Only channel messages (80 to EF) set a running status.
        if (byte < 0xF0) runningStatus_ = byte;
      }
      continue;
    }
    // A data byte.
    if (inSysEx_) continue;
    if (pending_.empty()) {
      if (runningStatus_ == 0) continue;
      pending_.push_back(runningStatus_);
    }
    pending_.push_back(byte);
    // pending_ starts with a status of length 2 or 3 and holds at least two bytes here, so the
    // sizes meet exactly.
    if (pending_.size() == midiShortMessageLength(pending_.front())) {
      out.push_back(std::move(pending_));
      // The next data byte starts a new message only if pending_ is empty.
      pending_.clear();
    }
  }
}

namespace {

const MidiPortInfo* findPort(const std::vector<MidiPortInfo>& ports, std::string_view id) {
  for (const auto& port : ports) {
    if (port.id == id) return &port;
  }
  return nullptr;
}

// Brings one direction's ports up to date with the names listed now; true
// when a port came, went or came back.
bool updatePorts(std::vector<MidiPortInfo>& known, const std::vector<std::string>& names,
                 std::string_view kind) {
  bool changed = false;
  std::vector<bool> listed(known.size(), false);
  std::map<std::string, unsigned> seen;  // how many ports of each name so far
  unsigned systemPorts = 0;
  // Entries are not removed, so counting them gives the next free number. With input-0, input-1
  // and the own port known, a new port becomes input-2.
  for (const auto& port : known) systemPorts += port.own ? 0 : 1;
  for (const auto& name : names) {
    // Tells ports of the same name apart. Two called "Synth" get 0 and 1; if the name is later
    // listed once, entry 0 stays connected and entry 1 is marked disconnected.
    const unsigned index = seen[name]++;
    const auto found = std::find_if(known.begin(), known.end(), [&](const MidiPortInfo& port) {
      return !port.own && port.name == name && port.index == index;
    });
    if (found == known.end()) {
      known.push_back({std::string(kind) + "-" + std::to_string(systemPorts++), name, index});
      // `listed` must grow along with `known`, as the last loop indexes both.
      listed.push_back(true);
      changed = true;
    } else {
      listed[static_cast<std::size_t>(found - known.begin())] = true;
    }
  }
  for (std::size_t i = 0; i < known.size(); ++i) {
    // The own port is not among the names, so without this skip it would be marked disconnected
    // here; updateOwnPort looks after it.
    if (known[i].own || known[i].connected == listed[i]) continue;
    known[i].connected = listed[i];
    changed = true;
  }
  return changed;
}

// The own port of one direction: added once, connected while it exists.
bool updateOwnPort(std::vector<MidiPortInfo>& known, bool present, const char* id,
                   const char* name) {
  const auto found =
      std::find_if(known.begin(), known.end(), [](const MidiPortInfo& port) { return port.own; });
  if (found == known.end()) {
    // While it has not existed yet, the own port stays out of the page's list altogether.
    if (!present) return false;
    known.push_back({id, name, 0, true, true});
    return true;
  }
  if (found->connected == present) return false;
  found->connected = present;
  return true;
}

}  // namespace

const MidiPortInfo* MidiPortList::findOutput(std::string_view id) const {
  return findPort(outputs, id);
}

const MidiPortInfo* MidiPortList::findInput(std::string_view id) const {
  return findPort(inputs, id);
}

bool MidiPortList::update(const std::vector<std::string>& inputNames,
                          const std::vector<std::string>& outputNames, bool ownPorts) {
  bool changed = updatePorts(inputs, inputNames, "input");
  // The call stands left of `||` so that it runs even when something has already changed; the
  // other way round it would be skipped.
  changed = updatePorts(outputs, outputNames, "output") || changed;
  changed = updateOwnPort(inputs, ownPorts, kOwnInputId, kOwnInputName) || changed;
  changed = updateOwnPort(outputs, ownPorts, kOwnOutputId, kOwnOutputName) || changed;
  return changed;
}

bool MidiPortList::disconnectAll() {
  bool changed = false;
  for (auto* ports : {&inputs, &outputs}) {
    // The exchange comes first for the same reason: each port must be cleared, not just those up
    // to the first connected one.
    for (auto& port : *ports) changed = std::exchange(port.connected, false) || changed;
  }
  return changed;
}

MidiPortList makeMidiPortList(const std::vector<std::string>& inputNames,
                              const std::vector<std::string>& outputNames, bool ownPorts) {
  MidiPortList list;
  list.update(inputNames, outputNames, ownPorts);
  return list;
}

namespace {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes above 0x7F would be negative and be taken for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void appendPorts(std::string& out, const std::vector<MidiPortInfo>& ports) {
  out += '[';
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":";
    appendJsonString(out, ports[i].id);
    out += ",\"name\":";
    appendJsonString(out, ports[i].name);
    out += ports[i].connected ? ",\"state\":\"connected\"}" : ",\"state\":\"disconnected\"}";
  }
  out += ']';
}

}  // namespace

std::string midiPortListJson(const MidiPortList& ports) {
  std::string out = "{\"inputs\":";
  appendPorts(out, ports.inputs);
  out += ",\"outputs\":";
  appendPorts(out, ports.outputs);
  if (!ports.unavailable.empty()) {
    out += ",\"unavailable\":";
    appendJsonString(out, ports.unavailable);
  }
  out += '}';
  return out;
}

std::string midiBatchJson(const MidiBatch& batch) {
  std::string out = "[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    appendJsonString(out, batch[i].first);
    out += ",[";
    for (std::size_t j = 0; j < batch[i].second.size(); ++j) {
      if (j > 0) out += ',';
      // to_string writes the byte as a decimal number, 0x90 as 144.
      out += std::to_string(batch[i].second[j]);
    }
    out += "]]";
  }
  out += ']';
  return out;
}

// A null `ports` leaves the key out. "messages" is always written, as [] for an empty batch, so
// the comma after the port list never dangles.
std::string midiUpdateJson(const MidiPortList* ports, const MidiBatch& batch) {
  std::string out = "{";
  if (ports) out += "\"ports\":" + midiPortListJson(*ports) + ",";
  out += "\"messages\":" + midiBatchJson(batch) + "}";
  return out;
}

}  // namespace vornix
