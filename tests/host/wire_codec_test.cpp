// SPDX-License-Identifier: GPL-3.0-or-later
// The wire codec: a message decodes to its batch, and bad input is refused
// with a reason, never a crash.

#include <gtest/gtest.h>

#include <string>

#include "audio_engine/base64.h"
#include "audio_engine/wire_codec.h"

namespace vornix::audio_engine {
namespace {

TEST(WireCodec, DecodesEveryCommand) {
  const DecodedBatch decoded = decodeBatch(R"({"commands": [
    {"op": "create", "id": 3, "kind": "oscillator"},
    {"op": "type", "id": 3, "type": "square"},
    {"op": "curve", "id": 5, "curve": [-1, 0, 1]},
    {"op": "buffer", "id": 9, "rate": 48000, "data": [[0.5, 0.25], [1, 2]]},
    {"op": "setBuffer", "id": 7, "buffer": null},
    {"op": "loop", "id": 7, "loop": true},
    {"op": "normalize", "id": 7, "normalize": false},
    {"op": "set", "id": 3, "param": "frequency", "value": 440.5, "time": 0.01},
    {"op": "connect", "from": 1, "to": 3, "param": "frequency"},
    {"op": "connect", "from": 3, "to": 0},
    {"op": "disconnect", "from": 3},
    {"op": "disconnect", "from": 3, "to": 4},
    {"op": "disconnect", "from": 1, "to": 3, "param": "frequency"},
    {"op": "buffer", "id": 10, "rate": 48000, "data64": ["AAAAPwAAgL8=", "AACAPgAAAAA="]},
    {"op": "start", "id": 3, "when": 0},
    {"op": "stop", "id": 3, "when": 1.5},
    {"op": "release", "id": 3},
    {"op": "releaseBuffer", "id": 9},
    {"op": "curve", "id": 5, "curve64": "AACAvwAAAAAAAIA/"}]})");
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.batch.size(), 19u);
  EXPECT_EQ(std::get<CreateNode>(decoded.batch[0]).kind, NodeKind::Oscillator);
  EXPECT_EQ(std::get<CreateBuffer>(decoded.batch[3]).data[1][1], 2.f);
  EXPECT_FALSE(std::get<SetBuffer>(decoded.batch[4]).buffer.has_value());
  const auto& set = std::get<SetValueAtTime>(decoded.batch[7]);
  EXPECT_EQ(set.param, ParamName::Frequency);
  EXPECT_EQ(set.value, 440.5);
  EXPECT_EQ(std::get<Connect>(decoded.batch[8]).param, ParamName::Frequency);
  EXPECT_FALSE(std::get<Connect>(decoded.batch[9]).param.has_value());
  const auto& all = std::get<Disconnect>(decoded.batch[10]);
  EXPECT_FALSE(all.to.has_value());
  const auto& one = std::get<Disconnect>(decoded.batch[11]);
  EXPECT_EQ(one.to, 4u);
  EXPECT_FALSE(one.param.has_value());
  EXPECT_EQ(std::get<Disconnect>(decoded.batch[12]).param, ParamName::Frequency);
  // Base64 of little-endian float32: 0.5, -1 | 0.25, 0.
  const auto& packed = std::get<CreateBuffer>(decoded.batch[13]);
  EXPECT_EQ(packed.data, (std::vector<std::vector<float>>{{0.5f, -1.f}, {0.25f, 0.f}}));
  // The same curve as numbers and as base64 floats.
  EXPECT_EQ(std::get<SetCurve>(decoded.batch[18]).curve,
            std::get<SetCurve>(decoded.batch[2]).curve);
}

TEST(WireCodec, SamplesGoThroughBase64Exactly) {
  // Every length's padding, and values a decimal text would round.
  for (size_t n = 0; n < 7; ++n) {
    std::vector<float> samples;
    for (size_t i = 0; i < n; ++i) samples.push_back(0.1f * static_cast<float>(i) - 1e-30f);
    const auto back = decodeSamples(encodeSamples(samples));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, samples);
  }
  for (const char* bad : {"AAA", "AAAAPwA=", "AAAA*wAA", "A===", "AA=AAAAA"})
    EXPECT_FALSE(decodeSamples(bad).has_value()) << bad;
}

TEST(WireCodec, RefusesBadInputWithAReason) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::pair<std::string, std::string> cases[] = {
      {"", "the message is not JSON"},
      {"{\"commands\": [", "the message is not JSON"},
      {"[]", "the message is not an object"},
      {"{}", "missing \"commands\""},
      {R"({"commands": {}})", "\"commands\" is not an array"},
      {R"({"commands": [3]})", "command 0: a command is not an object"},
      {R"({"commands": [{"op": "explode"}]})", "command 0: unknown op \"explode\""},
      {R"({"commands": [{"op": "create", "id": 1, "kind": "delay"}]})",
       "command 0: unknown node kind \"delay\""},
      {R"({"commands": [{"op": "create", "id": -1, "kind": "gain"}]})",
       "command 0: \"id\" is not an id (an unsigned 32-bit integer)"},
      {R"({"commands": [{"op": "create", "id": 4294967296, "kind": "gain"}]})",
       "command 0: \"id\" is not an id (an unsigned 32-bit integer)"},
      {R"({"commands": [{"op": "create", "id": 1.5, "kind": "gain"}]})",
       "command 0: \"id\" is not an id (an unsigned 32-bit integer)"},
      // A number beyond a double is refused by the parser itself.
      {R"({"commands": [{"op": "set", "id": 1, "param": "gain", "value": 1e999, "time": 0}]})",
       "the message is not JSON"},
      {R"({"commands": [{"op": "set", "id": 1, "param": "gain", "value": "1", "time": 0}]})",
       "command 0: \"value\" is not a number"},
      {R"({"commands": [{"op": "set", "id": 1, "param": "pan", "value": 1, "time": 0}]})",
       "command 0: unknown parameter \"pan\""},
      {R"({"commands": [{"op": "set", "id": 1, "param": "gain", "value": 1}]})",
       "command 0: missing \"time\""},
      {R"({"commands": [{"op": "curve", "id": 1, "curve": [1, 1e300]}]})",
       "command 0: \"curve\" holds a value that is not a finite float"},
      {R"({"commands": [{"op": "curve", "id": 1, "curve": [1, null]}]})",
       "command 0: \"curve\" holds a value that is not a number"},
      {R"({"commands": [{"op": "buffer", "id": 1, "rate": 48000, "data": [[1], [2], [3]]}]})",
       "command 0: \"data\" is not 1 or 2 channels"},
      {R"({"commands": [{"op": "loop", "id": 1, "loop": 1}]})",
       "command 0: \"loop\" is not true or false"},
      {R"({"commands": [{"op": "create", "id": 1, "kind": "gain"}, {"op": 7}]})",
       "command 1: \"op\" is not a string"},
      {R"({"commands": [{"op": "curve", "id": 1, "curve64": [1]}]})",
       "command 0: \"curve64\" is not a string"},
      {R"({"commands": [{"op": "curve", "id": 1, "curve64": "AAAAPw"}]})",
       "command 0: \"curve64\" is not base64 of floats"},
      {R"({"commands": [{"op": "curve", "id": 1, "curve64": "AACAfw=="}]})",
       "command 0: \"curve64\" holds a value that is not a finite float"},
      {R"({"commands": [{"op": "buffer", "id": 1, "rate": 48000, "data64": [[1]]}]})",
       "command 0: \"data64\" holds a channel that is not a string"},
      {R"({"commands": [{"op": "buffer", "id": 1, "rate": 48000, "data64": ["AAAAPw"]}]})",
       "command 0: \"data64\" holds a channel that is not base64 of floats"},
      // Infinity as bytes.
      {R"({"commands": [{"op": "buffer", "id": 1, "rate": 48000, "data64": ["AACAfw=="]}]})",
       "command 0: \"data64\" holds a value that is not a finite float"},
      {R"({"commands": [{"op": "disconnect", "from": 1, "param": "gain"}]})",
       "command 0: \"param\" without \"to\""},
      {R"({"commands": [{"op": "disconnect", "from": 1, "to": -2}]})",
       "command 0: \"to\" is not an id (an unsigned 32-bit integer)"},
      {deep, "the message is nested too deeply"},
      {std::string(kMaxMessageBytes + 1, ' '), "the message is too large"},
  };
  for (const auto& [message, error] : cases) {
    const DecodedBatch decoded = decodeBatch(message);
    EXPECT_EQ(decoded.error, error) << message.substr(0, 80);
    EXPECT_TRUE(decoded.batch.empty());
  }
}

TEST(WireCodec, RenderRequestsCarryTheirShape) {
  const DecodedRender ok =
      decodeRender(R"({"channels": 1, "frames": 4800, "rate": 48000, "commands": []})");
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.frames, 4800u);
  const std::pair<const char*, const char*> cases[] = {
      {R"({"channels": 3, "frames": 1, "rate": 48000, "commands": []})",
       "\"channels\" is not 1 or 2"},
      {R"({"channels": 1, "frames": 0.5, "rate": 48000, "commands": []})",
       "\"frames\" is not a whole number of frames"},
      {R"({"channels": 1, "frames": 1e12, "rate": 48000, "commands": []})",
       "\"frames\" is not a whole number of frames"},
      {R"({"channels": 1, "frames": 10, "commands": []})", "missing \"rate\""},
  };
  for (const auto& [message, error] : cases) EXPECT_EQ(decodeRender(message).error, error);
}

TEST(WireCodec, PageMessagesNameWhatTheyAsk) {
  const DecodedMessage batch =
      decodeMessage(R"({"op": "batch", "commands": [{"op": "create", "id": 1, "kind": "gain"}]})");
  EXPECT_EQ(batch.error, "");
  EXPECT_EQ(batch.op, MessageOp::Batch);
  EXPECT_EQ(batch.render.batch.size(), 1u);
  const DecodedMessage render = decodeMessage(
      R"({"op": "render", "channels": 2, "frames": 4800, "rate": 44100, "commands": []})");
  EXPECT_EQ(render.error, "");
  EXPECT_EQ(render.op, MessageOp::Render);
  EXPECT_EQ(render.render.channels, 2u);
  EXPECT_EQ(render.render.rate, 44100);
  EXPECT_EQ(decodeMessage(R"({"op": "state"})").op, MessageOp::State);
  const std::pair<const char*, const char*> cases[] = {
      {R"({"commands": []})", "missing \"op\""},
      {R"({"op": "play"})", "unknown message op \"play\""},
      {R"({"op": "batch"})", "missing \"commands\""},
      {R"({"op": "render", "commands": []})", "missing \"channels\""},
      {R"({"op": "batch", "commands": [{"op": "start", "id": 1}]})", "command 0: missing \"when\""},
      {"[1]", "the message is not an object"},
  };
  for (const auto& [message, error] : cases) {
    const DecodedMessage decoded = decodeMessage(message);
    EXPECT_EQ(decoded.error, error) << message;
    EXPECT_TRUE(decoded.render.batch.empty());
  }
}

}  // namespace
}  // namespace vornix::audio_engine
