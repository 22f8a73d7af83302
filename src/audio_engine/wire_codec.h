// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's wire format: one JSON message carries one batch of commands,
// applied as a whole.
//
//   {"commands": [
//     {"op": "create", "id": 3, "kind": "oscillator"},
//         kinds: oscillator gain biquad waveShaper convolver analyser
//                bufferSource streamDestination
//     {"op": "release", "id": 3},
//     {"op": "type", "id": 3, "type": "sine"},          sine | square | lowpass
//     {"op": "curve", "id": 5, "curve": [-1, 0, 1]},    [] removes the curve
//     {"op": "curve", "id": 5, "curve64": "AACAvwAAAAAAAIA/"},  the same as base64 floats
//     {"op": "buffer", "id": 9, "rate": 48000, "data": [[...], [...]]},
//     {"op": "buffer", "id": 9, "rate": 48000, "data64": ["<base64>", ...]},
//         each channel as base64 of its little-endian float32 samples
//     {"op": "releaseBuffer", "id": 9},
//     {"op": "setBuffer", "id": 7, "buffer": 9},        null clears it
//     {"op": "loop", "id": 7, "loop": true},
//     {"op": "normalize", "id": 7, "normalize": false},
//     {"op": "set", "id": 3, "param": "frequency", "value": 440, "time": 0},
//         params: frequency detune gain Q; time in seconds of the engine's clock
//     {"op": "connect", "from": 3, "to": 4},
//     {"op": "connect", "from": 1, "to": 3, "param": "frequency"},
//     {"op": "disconnect", "from": 3},                  all of 3's connections
//     {"op": "disconnect", "from": 3, "to": 4},         just that one
//     {"op": "disconnect", "from": 1, "to": 3, "param": "frequency"},
//     {"op": "start", "id": 3, "when": 0},
//     {"op": "stop", "id": 3, "when": 0}
//   ]}
//
// Ids are unsigned 32-bit integers chosen by the sender; node 0 is the
// destination. Numbers must be finite; samples and curve points must fit a
// float. An offline render request adds "channels", "frames" and "rate" to
// the same object. Anything else (unknown op or field value, wrong type,
// too large, too deep) is refused with a message naming the command.
//
// A page's message (decodeMessage) names what it asks in "op": "batch" (the
// commands, applied live), "render" (an offline render: the commands plus
// "channels", "frames" and "rate") or "state" (nothing else).

#include <cstddef>
#include <string>
#include <string_view>

#include "audio_engine/commands.h"

namespace vornix::audio_engine {

// A message is parsed whole (about 16 bytes per number), so its size is
// bounded: 32 MiB holds a 10 s stereo impulse at 96 kHz written as text.
inline constexpr size_t kMaxMessageBytes = size_t{32} << 20;
inline constexpr size_t kMaxCommands = 100000;

struct DecodedBatch {
  Batch batch;
  std::string error;  // empty when the message was decoded
};

/** Decodes one message into its batch, or says why it is refused. */
DecodedBatch decodeBatch(std::string_view message);

struct DecodedRender {
  unsigned channels = 0;
  size_t frames = 0;
  double rate = 0;
  Batch batch;
  std::string error;
};

/** Decodes an offline render request: the batch plus channels, frames and rate. */
DecodedRender decodeRender(std::string_view message);

enum class MessageOp { Batch, Render, State };

struct DecodedMessage {
  MessageOp op = MessageOp::State;
  DecodedRender render;  // the commands (Batch, Render) and the render's format (Render)
  std::string error;     // empty when the message was decoded
};

/** Decodes a page's message: what it asks ("op") and its commands. */
DecodedMessage decodeMessage(std::string_view message);

}  // namespace vornix::audio_engine
