// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_message.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vornix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<MidiMessage>;

TEST(MidiOutgoing, OnlyCompleteShortMessagesGoOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> data;
    std::optional<Messages> expected;
  };
  // Values are doubles, so a row can hold what a byte cannot. Narrowing them first would hide
  // errors: -80 would wrap to 176, a valid status, and 18.5 would become 18. One fault refuses the
  // whole list, including the good messages before it. Running status is refused here, though the
  // input parser accepts it.
  const std::vector<Case> cases = {
      {"control change", {176, 18, 13}, Messages{{176, 18, 13}}},
      {"control change on channel 16", {191, 25, 127}, Messages{{191, 25, 127}}},
      {"note on", {0x90, 60, 100}, Messages{{0x90, 60, 100}}},
      {"program change", {0xC3, 5}, Messages{{0xC3, 5}}},
      {"channel pressure", {0xD0, 0}, Messages{{0xD0, 0}}},
      {"pitch bend", {0xE0, 0, 64}, Messages{{0xE0, 0, 64}}},
      {"song position", {0xF2, 1, 2}, Messages{{0xF2, 1, 2}}},
      {"tune request", {0xF6}, Messages{{0xF6}}},
      {"timing clock", {0xF8}, Messages{{0xF8}}},
      {"two messages back to back",
       {176, 18, 13, 176, 19, 32},
       Messages{{176, 18, 13}, {176, 19, 32}}},
      {"empty", {}, std::nullopt},
      {"cut short", {176, 18}, std::nullopt},
      {"status only", {176}, std::nullopt},
      {"one byte too many", {176, 18, 13, 13}, std::nullopt},
      {"running status", {176, 18, 13, 19, 32}, std::nullopt},
      {"data byte first", {18, 13}, std::nullopt},
      {"data byte out of range", {176, 18, 128}, std::nullopt},
      {"status inside a message", {176, 0xB1, 13}, std::nullopt},
      {"system-exclusive", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, std::nullopt},
      {"end of exclusive alone", {0xF7}, std::nullopt},
      {"undefined status", {0xF4}, std::nullopt},
      {"undefined real-time", {0xFD}, std::nullopt},
      {"number above 255", {256, 18, 13}, std::nullopt},
      {"negative number", {-80, 18, 13}, std::nullopt},
      {"fraction", {176, 18.5, 13}, std::nullopt},
      {"not a number", {176, 18, nan}, std::nullopt},
      {"infinity", {176, std::numeric_limits<double>::infinity(), 13}, std::nullopt},
      {"good messages then a bad one", {176, 18, 13, 176, 19}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseOutgoingMidi(c.data), c.expected) << c.what;
  }
}

// The loop adds three-byte messages while they fit, so the list ends at most two bytes below the
// limit and one more message must cross it. The size is then the sole reason to refuse, since the
// content stays valid.
TEST(MidiOutgoing, OversizedDataIsRefused) {
  std::vector<double> data;
  while (data.size() + 3 <= kMaxMidiSendBytes) data.insert(data.end(), {176, 18, 13});
  ASSERT_TRUE(parseOutgoingMidi(data).has_value());
  data.insert(data.end(), {176, 18, 13});
  EXPECT_EQ(parseOutgoingMidi(data), std::nullopt);
}

TEST(MidiInput, BytesBecomeCompleteMessagesAndMalformedOnesAreDropped) {
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;  // as delivered by the port, one after another
    Messages expected;
  };
  // A message is emitted when its last data byte arrives, so real-time bytes inside it come out
  // first: 176, F8, 18, FE, 64 gives F8, FE and then the control change. Real-time bytes leave
  // running status alone, while system common and system-exclusive clear it, so the 19, 65 after
  // them is dropped.
  const std::vector<Case> cases = {
      {"control change", {{176, 18, 64}}, {{176, 18, 64}}},
      {"two in one chunk", {{176, 18, 64, 0x90, 60, 1}}, {{176, 18, 64}, {0x90, 60, 1}}},
      {"split across chunks", {{176}, {18}, {64}}, {{176, 18, 64}}},
      {"running status",
       {{176, 18, 64, 19, 65}, {20, 66}},
       {{176, 18, 64}, {176, 19, 65}, {176, 20, 66}}},
      {"two-byte running status", {{0xC0, 1, 2}}, {{0xC0, 1}, {0xC0, 2}}},
      {"real-time inside a message", {{176, 0xF8, 18, 0xFE, 64}}, {{0xF8}, {0xFE}, {176, 18, 64}}},
      {"real-time keeps running status",
       {{176, 18, 64, 0xF8, 19, 65}},
       {{176, 18, 64}, {0xF8}, {176, 19, 65}}},
      {"undefined real-time ignored", {{176, 0xF9, 18, 0xFD, 64}}, {{176, 18, 64}}},
      {"data without status", {{18, 64}, {176, 18, 64}}, {{176, 18, 64}}},
      {"cut short by a new status", {{176, 18, 0x90, 60, 1}}, {{0x90, 60, 1}}},
      {"system-exclusive dropped", {{0xF0, 1, 2, 3, 0xF7, 176, 18, 64}}, {{176, 18, 64}}},
      {"system-exclusive across chunks",
       {{0xF0, 1, 2}, {3, 4, 0xF7}, {176, 18, 64}},
       {{176, 18, 64}}},
      {"system-exclusive ended by a status", {{0xF0, 1, 176, 18, 64}}, {{176, 18, 64}}},
      {"system-exclusive cancels running status",
       {{176, 18, 64, 0xF0, 0xF7, 19, 65}},
       {{176, 18, 64}}},
      {"system common cancels running status",
       {{176, 18, 64, 0xF3, 5, 19, 65}},
       {{176, 18, 64}, {0xF3, 5}}},
      {"tune request", {{0xF6, 1}}, {{0xF6}}},
      {"undefined status drops what follows", {{0xF4, 1, 2, 0xF5, 3}}, {}},
      {"stray end of exclusive", {{0xF7, 18, 64}}, {}},
  };
  for (const auto& c : cases) {
    // A new parser per row, since running status and half-read messages would otherwise leak into
    // the next one. Within a row the same parser takes the chunks in turn, and feed appends to
    // out.
    MidiInputParser parser;
    Messages out;
    for (const auto& chunk : c.chunks) parser.feed(chunk, out);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(MidiPorts, OnlyKnownIdsOfTheRightDirectionAreFound) {
  // Two inputs share a name, so the id is built from direction and position, and index keeps that
  // position.
  const auto ports = makeMidiPortList({"Keys:out", "Keys:out"}, {"Synth:in"});
  ASSERT_EQ(ports.inputs.size(), 2u);
  EXPECT_EQ(ports.inputs[1].id, "input-1");
  EXPECT_EQ(ports.inputs[1].name, "Keys:out");
  EXPECT_EQ(ports.inputs[1].index, 1u);
  ASSERT_NE(ports.findOutput("output-0"), nullptr);
  EXPECT_EQ(ports.findOutput("output-0")->name, "Synth:in");
  // An id must match in full: "output-00" is not read as number 0, an input's id finds no output,
  // and neither does a port's name.
  for (const char* id : {"output-1", "input-0", "", "output-", "output-00", "Synth:in"}) {
    EXPECT_EQ(ports.findOutput(id), nullptr) << id;
  }
  EXPECT_NE(ports.findInput("input-0"), nullptr);
  EXPECT_EQ(ports.findInput("output-0"), nullptr);
}

TEST(MidiPorts, ListAndBatchesReachThePageAsJson) {
  const auto ports = makeMidiPortList({"Keys \"A\"\\1"}, {"Synth\n\x01 é"});
  EXPECT_EQ(midiPortListJson(ports),
            R"({"inputs":[{"id":"input-0","name":"Keys \"A\"\\1","state":"connected"}],)"
            R"("outputs":[{"id":"output-0","name":"Synth\u000a\u0001 é","state":"connected"}]})");
  EXPECT_EQ(midiPortListJson({}), R"({"inputs":[],"outputs":[]})");
  // Each message is a pair of port id and byte list, with bytes in decimal: 0xF8 appears as 248.
  EXPECT_EQ(midiBatchJson({{"input-0", {176, 18, 64}}, {"input-1", {0xF8}}}),
            R"([["input-0",[176,18,64]],["input-1",[248]]])");
  EXPECT_EQ(midiBatchJson({}), "[]");
  // With a null port list the "inputs" and "outputs" keys are left out altogether, rather than
  // sent as empty lists.
  EXPECT_EQ(midiUpdateJson(nullptr, {{"input-0", {248}}}), R"({"messages":[["input-0",[248]]]})");
}

}  // namespace
}  // namespace vornix
