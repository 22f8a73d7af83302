// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's command language: what a page (through its binding) asks of
// the audio graph. A batch of commands is applied as a whole at one render
// quantum's boundary, or not at all when one of them is refused.
//
// Ids are chosen by the caller. Node id 0 is the destination (the speakers,
// or an offline render's output); it always exists and cannot be created,
// released, started or connected from.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vornix::audio_engine {

using NodeId = uint32_t;
using BufferId = uint32_t;
inline constexpr NodeId kDestination = 0;

enum class NodeKind {
  Oscillator,
  Gain,
  Biquad,
  WaveShaper,
  Convolver,
  Analyser,
  BufferSource,
  StreamDestination,  // the take's tap: its input leaves through the frame ring
  Destination,
};

enum class ParamName { Frequency, Detune, Gain, Q };

struct CreateNode {
  NodeId id;
  NodeKind kind;
};
/** Forgets a node: its connections, both ways, go with it. */
struct ReleaseNode {
  NodeId id;
};
/** Oscillator: "sine" or "square"; biquad: "lowpass". */
struct SetType {
  NodeId id;
  std::string type;
};
/** Wave shaper: the curve is copied; an empty curve means none (pass-through). */
struct SetCurve {
  NodeId id;
  std::vector<float> curve;
};
/** A buffer of `channels` × `frames` samples at `rate`; `data` holds one vector per channel. */
struct CreateBuffer {
  BufferId id;
  double rate;
  std::vector<std::vector<float>> data;
};
struct ReleaseBuffer {
  BufferId id;
};
/** Convolver (the impulse) or buffer source; no buffer clears it. */
struct SetBuffer {
  NodeId id;
  std::optional<BufferId> buffer;
};
struct SetLoop {
  NodeId id;
  bool loop;
};
struct SetNormalize {
  NodeId id;
  bool normalize;
};
struct SetValueAtTime {
  NodeId id;
  ParamName param;
  double value;
  double time;
};
/** Connects `from`'s output to `to`'s input, or to its parameter `param`. */
struct Connect {
  NodeId from;
  NodeId to;
  std::optional<ParamName> param;
};
/**
 * Without `to`: removes every outgoing connection of `from`. With `to`: only
 * the connection from `from` to `to`'s input, or to its parameter `param`.
 */
struct Disconnect {
  NodeId from;
  std::optional<NodeId> to;
  std::optional<ParamName> param;
};
struct Start {
  NodeId id;
  double when;
};
struct Stop {
  NodeId id;
  double when;
};

using Command =
    std::variant<CreateNode, ReleaseNode, SetType, SetCurve, CreateBuffer, ReleaseBuffer, SetBuffer,
                 SetLoop, SetNormalize, SetValueAtTime, Connect, Disconnect, Start, Stop>;
using Batch = std::vector<Command>;

const char* kindName(NodeKind kind) noexcept;
const char* paramName(ParamName param) noexcept;

}  // namespace vornix::audio_engine
