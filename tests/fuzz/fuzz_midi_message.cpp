// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the MIDI bridge's message checks with arbitrary bytes: the input
// parser over a port's byte stream cut into arbitrary chunks, the check of the
// page's outgoing numbers, and the JSON the page's shim reads.
//
// Input layout: byte 0 picks the chunk sizes (a seed for a tiny generator);
// the rest is the byte stream. The same bytes, read as numbers, are the
// page's outgoing data, and as text they are a port name.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "midi/midi_message.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Every message handed on is a complete short message: a status that starts
// one, the right length, data bytes below 0x80 after it.
void checkComplete(const vornix::MidiMessage& message) {
  check(!message.empty());
  check(message.size() == vornix::midiShortMessageLength(message.front()));
  for (std::size_t i = 1; i < message.size(); ++i) check(message[i] < 0x80);
}

// A JSON text as the shim's JSON.parse would meet it: no raw control
// characters, and quotes balanced outside escapes.
void checkJson(const std::string& json) {
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (inString) {
      check(c >= 0x20);
      if (c == '\\') {
        ++i;
        check(i < json.size());
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    }
  }
  check(!inString);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::uint32_t seed = data[0] | 1u;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  // 1. The port's stream, delivered in arbitrary chunks, parsed twice: once
  // whole and once chunked. Chunking must not change what comes out.
  std::vector<vornix::MidiMessage> whole;
  vornix::MidiInputParser wholeParser;
  wholeParser.feed(stream, whole);
  std::vector<vornix::MidiMessage> chunked;
  vornix::MidiInputParser chunkParser;
  for (std::size_t at = 0; at < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = std::min<std::size_t>(1 + (seed >> 16) % 7, stream.size() - at);
    chunkParser.feed(stream.subspan(at, length), chunked);
    at += length;
  }
  check(whole == chunked);
  std::size_t carried = 0;
  for (const auto& message : whole) {
    checkComplete(message);
    carried += message.size();
  }
  // Messages are made only of the stream's own bytes, plus the status bytes
  // that running status repeats (at most one per received data byte).
  check(carried <= 2 * stream.size());

  // 2. The page's outgoing numbers: what passes is exactly the input, cut
  // into complete messages.
  std::vector<double> values(stream.begin(), stream.end());
  if (!values.empty() && (data[0] & 0x80)) values.back() += 0.5;  // now and then a fraction
  if (const auto messages = vornix::parseOutgoingMidi(values)) {
    check(!values.empty() && values.size() <= vornix::kMaxMidiSendBytes);
    std::vector<double> joined;
    for (const auto& message : *messages) {
      checkComplete(message);
      check(message.front() != 0xF0 && message.front() != 0xF7);
      joined.insert(joined.end(), message.begin(), message.end());
    }
    check(joined == values);
  }

  // 3. The JSON the shim parses, with the stream as a port name and the
  // parsed messages as a batch.
  const std::string name(stream.begin(), stream.end());
  checkJson(vornix::midiPortListJson(vornix::makeMidiPortList({name}, {name, "b"})));
  std::vector<std::pair<std::string, vornix::MidiMessage>> batch;
  for (auto& message : whole) batch.emplace_back(name, message);
  checkJson(vornix::midiBatchJson(batch));
  return 0;
}
