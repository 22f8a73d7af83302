// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's audio messages, apart from WebKit and threads: what each asks
// the engine to do, and what the engine holds for the document that sent
// them. Pure and table-tested; engine_control.h carries the steps out.
//
// Messages (the JSON text of one object, audio_engine/wire_codec.h):
//   {"op": "batch", "commands": [...]}       applied live, whole or not at all
//                                            → {"time": <s>, "rate": <Hz>}
//   {"op": "render", "channels": 1, "frames": 4800, "rate": 48000,
//    "commands": [...]}                      an offline render in a fresh
//                                            engine; a "setBuffer" may name
//                                            a buffer a live batch made
//                                            → {"rate": <Hz>, "channels":
//                                               ["<base64 float32 LE>", ...]}
//   {"op": "state"}                          → {"time": <s>, "rate": <Hz>}

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio_engine/commands.h"

namespace vornix {

// The longest offline render a page may ask for, in seconds.
inline constexpr int kMostRenderSeconds = 60;

// What one message asks.
struct AudioStep {
  enum class Kind { Submit, Render, State, Refuse };
  Kind kind = Kind::Refuse;
  audio_engine::Batch batch;  // Submit, Render
  unsigned channels = 0;      // Render
  std::size_t frames = 0;     // Render
  double rate = 0;            // Render
  std::string error;          // Refuse: why
};

class AudioRequests {
 public:
  // Reads one message. A render's batch gets, before its own commands, the
  // live buffers it names and does not make itself.
  AudioStep read(std::string_view message) const;

  // The engine took `batch` (a Submit step's): its nodes and buffers now
  // belong to the document. The buffers' samples are moved out of `batch`.
  void taken(audio_engine::Batch& batch);

  // Releases everything the document made: the batch that does so in the
  // engine. Afterwards nothing is held.
  audio_engine::Batch reset();

  std::size_t nodes() const { return nodes_.size(); }
  std::size_t buffers() const { return buffers_.size(); }

 private:
  std::set<audio_engine::NodeId> nodes_;
  std::map<audio_engine::BufferId, std::shared_ptr<const audio_engine::CreateBuffer>> buffers_;
};

// {"time": …, "rate": …}
std::string timeReply(double time, double rate);

// {"rate": …, "channels": ["<base64>", …]}
std::string renderReply(double rate, const std::vector<std::vector<float>>& channels);

// The detail of an event to the page: a JSON object of text fields, in this
// order. The texts may be the system's own (a localized error, a file name):
// letters beyond ASCII stay as they are, and bytes that are not UTF-8 become
// U+FFFD.
std::string textEventDetail(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vornix
