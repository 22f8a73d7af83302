// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_bridge/audio_requests.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <variant>

#include "audio_engine/base64.h"
#include "audio_engine/wire_codec.h"

namespace vornix {

using namespace audio_engine;

AudioStep AudioRequests::read(std::string_view message) const {
  DecodedMessage decoded = decodeMessage(message);
  AudioStep step;
  if (!decoded.error.empty()) {
    step.error = std::move(decoded.error);
    return step;
  }
  switch (decoded.op) {
    case MessageOp::State:
      step.kind = AudioStep::Kind::State;
      return step;
    case MessageOp::Batch:
      step.kind = AudioStep::Kind::Submit;
      step.batch = std::move(decoded.render.batch);
      return step;
    case MessageOp::Render:
      break;
  }
  // A page renders tenths of a second (freeze); minutes would hold memory
  // and a worker for as long.
  if (static_cast<double>(decoded.render.frames) > decoded.render.rate * kMostRenderSeconds) {
    step.error = "an offline render is at most " + std::to_string(kMostRenderSeconds) + " s long";
    return step;
  }
  step.kind = AudioStep::Kind::Render;
  step.channels = decoded.render.channels;
  step.frames = decoded.render.frames;
  step.rate = decoded.render.rate;
  // The live buffers the render names and does not make: their samples first.
  std::set<BufferId> made;
  std::set<BufferId> supplied;
  for (const Command& command : decoded.render.batch)
    if (const auto* buffer = std::get_if<CreateBuffer>(&command)) made.insert(buffer->id);
  for (const Command& command : decoded.render.batch) {
    const auto* set = std::get_if<SetBuffer>(&command);
    if (!set || !set->buffer || made.contains(*set->buffer)) continue;
    const auto live = buffers_.find(*set->buffer);
    if (live == buffers_.end() || !supplied.insert(*set->buffer).second) continue;
    step.batch.push_back(*live->second);
  }
  for (Command& command : decoded.render.batch) step.batch.push_back(std::move(command));
  return step;
}

void AudioRequests::taken(Batch& batch) {
  for (Command& command : batch) {
    if (const auto* create = std::get_if<CreateNode>(&command)) {
      nodes_.insert(create->id);
    } else if (const auto* release = std::get_if<ReleaseNode>(&command)) {
      nodes_.erase(release->id);
    } else if (auto* buffer = std::get_if<CreateBuffer>(&command)) {
      buffers_[buffer->id] = std::make_shared<const CreateBuffer>(std::move(*buffer));
    } else if (const auto* gone = std::get_if<ReleaseBuffer>(&command)) {
      buffers_.erase(gone->id);
    }
  }
}

Batch AudioRequests::reset() {
  Batch batch;
  for (NodeId id : nodes_) batch.push_back(ReleaseNode{id});
  for (const auto& [id, data] : buffers_) batch.push_back(ReleaseBuffer{id});
  nodes_.clear();
  buffers_.clear();
  return batch;
}

namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

std::string timeReply(double time, double rate) {
  return "{\"time\":" + number(time) + ",\"rate\":" + number(rate) + "}";
}

std::string renderReply(double rate, const std::vector<std::vector<float>>& channels) {
  std::string out = "{\"rate\":" + number(rate) + ",\"channels\":[";
  for (size_t c = 0; c < channels.size(); ++c) {
    if (c > 0) out += ',';
    out += '"';
    out += encodeSamples(channels[c]);  // base64 needs no escaping
    out += '"';
  }
  out += "]}";
  return out;
}

std::string textEventDetail(const std::vector<std::pair<std::string, std::string>>& fields) {
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
  for (const auto& [name, text] : fields) detail[name] = text;
  return detail.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vornix
