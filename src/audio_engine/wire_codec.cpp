// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_engine/wire_codec.h"

#include "audio_engine/base64.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vornix::audio_engine {

namespace {

using nlohmann::json;

constexpr int kMaxDepth = 8;

// Nesting deeper than any message needs is refused before parsing.
bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char ch : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return false;
}

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json& field(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) throw Refused(std::string("missing \"") + name + "\"");
  return *it;
}

double number(const json& object, const char* name) {
  const json& v = field(object, name);
  if (!v.is_number()) throw Refused(std::string("\"") + name + "\" is not a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw Refused(std::string("\"") + name + "\" is not finite");
  return d;
}

uint32_t id(const json& object, const char* name) {
  const json& v = field(object, name);
  if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    throw Refused(std::string("\"") + name + "\" is not an id (an unsigned 32-bit integer)");
  return static_cast<uint32_t>(v.get<uint64_t>());
}

bool flag(const json& object, const char* name) {
  const json& v = field(object, name);
  if (!v.is_boolean()) throw Refused(std::string("\"") + name + "\" is not true or false");
  return v.get<bool>();
}

std::string text(const json& object, const char* name) {
  const json& v = field(object, name);
  if (!v.is_string()) throw Refused(std::string("\"") + name + "\" is not a string");
  return v.get<std::string>();
}

std::vector<float> samples(const json& v, const char* what) {
  if (!v.is_array()) throw Refused(std::string(what) + " is not an array of numbers");
  std::vector<float> out;
  out.reserve(v.size());
  for (const json& x : v) {
    if (!x.is_number()) throw Refused(std::string(what) + " holds a value that is not a number");
    const double d = x.get<double>();
    const auto f = static_cast<float>(d);
    if (!std::isfinite(d) || !std::isfinite(f))
      throw Refused(std::string(what) + " holds a value that is not a finite float");
    out.push_back(f);
  }
  return out;
}

NodeKind kind(const std::string& name) {
  static const std::pair<const char*, NodeKind> kinds[] = {
      {"oscillator", NodeKind::Oscillator},
      {"gain", NodeKind::Gain},
      {"biquad", NodeKind::Biquad},
      {"waveShaper", NodeKind::WaveShaper},
      {"convolver", NodeKind::Convolver},
      {"analyser", NodeKind::Analyser},
      {"bufferSource", NodeKind::BufferSource},
      {"streamDestination", NodeKind::StreamDestination}};
  for (const auto& [n, k] : kinds)
    if (name == n) return k;
  throw Refused("unknown node kind \"" + name + "\"");
}

ParamName param(const std::string& name) {
  for (ParamName p : {ParamName::Frequency, ParamName::Detune, ParamName::Gain, ParamName::Q})
    if (name == paramName(p)) return p;
  throw Refused("unknown parameter \"" + name + "\"");
}

Command command(const json& c) {
  if (!c.is_object()) throw Refused("a command is not an object");
  const std::string op = text(c, "op");
  if (op == "create") return CreateNode{id(c, "id"), kind(text(c, "kind"))};
  if (op == "release") return ReleaseNode{id(c, "id")};
  if (op == "type") return SetType{id(c, "id"), text(c, "type")};
  if (op == "curve") {
    // The points as numbers ("curve") or as base64 of little-endian floats
    // ("curve64"), a fifth of the text and quicker to write and read.
    if (!c.contains("curve") && c.contains("curve64")) {
      const json& text = field(c, "curve64");
      if (!text.is_string()) throw Refused("\"curve64\" is not a string");
      if (text.get_ref<const std::string&>().size() > (size_t{1} << 22) / 3 * 4 * 4)
        throw Refused("the curve is too long");
      auto decoded = decodeSamples(text.get_ref<const std::string&>());
      if (!decoded) throw Refused("\"curve64\" is not base64 of floats");
      if (!std::all_of(decoded->begin(), decoded->end(), [](float v) { return std::isfinite(v); }))
        throw Refused("\"curve64\" holds a value that is not a finite float");
      return SetCurve{id(c, "id"), std::move(*decoded)};
    }
    if (field(c, "curve").size() > (size_t{1} << 22)) throw Refused("the curve is too long");
    return SetCurve{id(c, "id"), samples(field(c, "curve"), "\"curve\"")};
  }
  if (op == "buffer") {
    // The samples as numbers ("data") or as base64 of little-endian floats ("data64").
    const bool base64 = !c.contains("data") && c.contains("data64");
    const char* name = base64 ? "data64" : "data";
    const json& data = field(c, name);
    if (!data.is_array() || data.empty() || data.size() > 2)
      throw Refused(std::string("\"") + name + "\" is not 1 or 2 channels");
    CreateBuffer buffer{id(c, "id"), number(c, "rate"), {}};
    for (const json& channel : data) {
      if (!base64) {
        buffer.data.push_back(samples(channel, "\"data\""));
        continue;
      }
      if (!channel.is_string()) throw Refused("\"data64\" holds a channel that is not a string");
      auto decoded = decodeSamples(channel.get_ref<const std::string&>());
      if (!decoded) throw Refused("\"data64\" holds a channel that is not base64 of floats");
      if (!std::all_of(decoded->begin(), decoded->end(), [](float v) { return std::isfinite(v); }))
        throw Refused("\"data64\" holds a value that is not a finite float");
      buffer.data.push_back(std::move(*decoded));
    }
    return buffer;
  }
  if (op == "releaseBuffer") return ReleaseBuffer{id(c, "id")};
  if (op == "setBuffer") {
    if (field(c, "buffer").is_null()) return SetBuffer{id(c, "id"), std::nullopt};
    return SetBuffer{id(c, "id"), id(c, "buffer")};
  }
  if (op == "loop") return SetLoop{id(c, "id"), flag(c, "loop")};
  if (op == "normalize") return SetNormalize{id(c, "id"), flag(c, "normalize")};
  if (op == "set")
    return SetValueAtTime{id(c, "id"), param(text(c, "param")), number(c, "value"),
                          number(c, "time")};
  if (op == "connect") {
    std::optional<ParamName> p;
    if (c.contains("param")) p = param(text(c, "param"));
    return Connect{id(c, "from"), id(c, "to"), p};
  }
  if (op == "disconnect") {
    Disconnect disconnect{id(c, "from"), std::nullopt, std::nullopt};
    if (c.contains("to")) disconnect.to = id(c, "to");
    if (c.contains("param")) {
      if (!disconnect.to) throw Refused("\"param\" without \"to\"");
      disconnect.param = param(text(c, "param"));
    }
    return disconnect;
  }
  if (op == "start") return Start{id(c, "id"), number(c, "when")};
  if (op == "stop") return Stop{id(c, "id"), number(c, "when")};
  throw Refused("unknown op \"" + op + "\"");
}

void decodeCommands(const json& root, Batch& batch);

// Parses the message and decodes its commands into `batch`; returns the parsed object.
json parseBatch(std::string_view message, Batch& batch) {
  if (message.size() > kMaxMessageBytes) throw Refused("the message is too large");
  if (tooDeep(message)) throw Refused("the message is nested too deeply");
  json root = json::parse(message, nullptr, false);
  if (root.is_discarded()) throw Refused("the message is not JSON");
  if (!root.is_object()) throw Refused("the message is not an object");
  decodeCommands(root, batch);
  return root;
}

// Decodes the "commands" of a parsed message into `batch`.
void decodeCommands(const json& root, Batch& batch) {
  const json& commands = field(root, "commands");
  if (!commands.is_array()) throw Refused("\"commands\" is not an array");
  if (commands.size() > kMaxCommands) throw Refused("too many commands");
  batch.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    try {
      batch.push_back(command(commands[i]));
    } catch (const Refused& e) {
      throw Refused("command " + std::to_string(i) + ": " + e.what());
    }
  }
}

}  // namespace

DecodedBatch decodeBatch(std::string_view message) {
  DecodedBatch out;
  try {
    parseBatch(message, out.batch);
  } catch (const Refused& e) {
    out.batch.clear();
    out.error = e.what();
  } catch (const std::exception& e) {  // allocation failure, a library limit
    out.batch.clear();
    out.error = std::string("the message could not be read: ") + e.what();
  }
  return out;
}

namespace {

// Reads the render fields of an already parsed request into `out`.
void readRender(const json& root, DecodedRender& out) {
  const double channels = number(root, "channels");
  const double frames = number(root, "frames");
  out.rate = number(root, "rate");
  if (channels != 1 && channels != 2) throw Refused("\"channels\" is not 1 or 2");
  if (!(frames >= 1 && frames <= 1e8 && frames == std::floor(frames)))
    throw Refused("\"frames\" is not a whole number of frames");
  out.channels = static_cast<unsigned>(channels);
  out.frames = static_cast<size_t>(frames);
}

}  // namespace

DecodedMessage decodeMessage(std::string_view message) {
  DecodedMessage out;
  try {
    if (message.size() > kMaxMessageBytes) throw Refused("the message is too large");
    if (tooDeep(message)) throw Refused("the message is nested too deeply");
    const json root = json::parse(message, nullptr, false);
    if (root.is_discarded()) throw Refused("the message is not JSON");
    if (!root.is_object()) throw Refused("the message is not an object");
    const std::string op = text(root, "op");
    if (op == "state") {
      out.op = MessageOp::State;
      return out;
    }
    if (op != "batch" && op != "render") throw Refused("unknown message op \"" + op + "\"");
    out.op = op == "batch" ? MessageOp::Batch : MessageOp::Render;
    decodeCommands(root, out.render.batch);
    if (out.op == MessageOp::Render) readRender(root, out.render);
  } catch (const Refused& e) {
    out.render = {};
    out.error = e.what();
  } catch (const std::exception& e) {
    out.render = {};
    out.error = std::string("the message could not be read: ") + e.what();
  }
  return out;
}

DecodedRender decodeRender(std::string_view message) {
  DecodedRender out;
  try {
    const json root = parseBatch(message, out.batch);
    readRender(root, out);
  } catch (const Refused& e) {
    out.batch.clear();
    out.error = e.what();
  } catch (const std::exception& e) {
    out.batch.clear();
    out.error = std::string("the message could not be read: ") + e.what();
  }
  return out;
}

}  // namespace vornix::audio_engine
