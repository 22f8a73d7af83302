// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_engine/engine.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <variant>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace vornix::audio_engine {

const char* kindName(NodeKind kind) noexcept {
  switch (kind) {
    case NodeKind::Oscillator:
      return "oscillator";
    case NodeKind::Gain:
      return "gain";
    case NodeKind::Biquad:
      return "biquad";
    case NodeKind::WaveShaper:
      return "waveShaper";
    case NodeKind::Convolver:
      return "convolver";
    case NodeKind::Analyser:
      return "analyser";
    case NodeKind::BufferSource:
      return "bufferSource";
    case NodeKind::StreamDestination:
      return "streamDestination";
    case NodeKind::Destination:
      return "destination";
  }
  return "?";
}

const char* paramName(ParamName param) noexcept {
  switch (param) {
    case ParamName::Frequency:
      return "frequency";
    case ParamName::Detune:
      return "detune";
    case ParamName::Gain:
      return "gain";
    case ParamName::Q:
      return "Q";
  }
  return "?";
}

namespace {

constexpr size_t kMaxNodes = 4096;
constexpr size_t kMaxBufferSamples = size_t{1} << 25;  // 128 MiB of samples in one buffer
constexpr size_t kMaxCurvePoints = size_t{1} << 22;
constexpr size_t kRingPackages = 1024;
// The take's ring: about 11 s at 48 kHz (2.7 s at 192 kHz), so a main loop
// held up for seconds loses nothing of a take.
constexpr size_t kTapFrames = size_t{1} << 19;
constexpr std::array kParams = {ParamName::Frequency, ParamName::Detune, ParamName::Gain,
                                ParamName::Q};

// One change the render thread makes when it takes a batch. Objects it
// replaces (curves, kernels, buffers) are swapped into the op, so they leave
// the render thread with the batch and are freed on the control side.
struct RtOp {
  enum class Kind { Schedule, OscType, Curve, Kernel, SourceBuffer, Loop, Start, Stop };
  Kind kind = Kind::Schedule;
  Node* node = nullptr;
  Param* param = nullptr;
  double time = 0;
  float value = 0;
  OscType oscType = OscType::Sine;
  bool flag = false;
  std::shared_ptr<const std::vector<float>> curve;
  std::unique_ptr<ConvolverKernel> kernel;
  std::shared_ptr<const BufferData> buffer;
};

Schedule* scheduleOf(Node* node) {
  if (auto* osc = dynamic_cast<OscillatorNode*>(node)) return &osc->schedule;
  if (auto* src = dynamic_cast<BufferSourceNode*>(node)) return &src->schedule;
  return nullptr;
}

// Filter states and reverb tails decay into denormal numbers, which cost the
// processor many times a normal number's time. While the engine renders,
// they are flushed to zero (the caller's setting is restored after).
class FlushDenormals {
 public:
#if defined(__SSE__)
  FlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }  // FTZ | DAZ
  ~FlushDenormals() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

RtOp makeOp(RtOp::Kind kind, Node* node) {
  RtOp op;
  op.kind = kind;
  op.node = node;
  return op;
}

std::string idText(NodeId id) { return "node " + std::to_string(id); }

}  // namespace

struct Plan {
  struct Step {
    Node* node;
    std::vector<Node*> inputs;
    struct ParamInput {
      Param* param;
      std::vector<Node*> sources;
    };
    std::vector<ParamInput> params;
  };
  std::vector<std::shared_ptr<Node>> keep;
  std::vector<Step> order;  // sources before the nodes they feed
  Node* destination = nullptr;
};

struct Package {
  std::unique_ptr<Plan> plan;  // a new graph, or none when only settings change
  std::vector<RtOp> ops;
  std::vector<std::shared_ptr<Node>> keep;  // every node an op touches
};

struct Engine::ModelNode {
  ModelNode() = default;
  ModelNode(std::shared_ptr<Node> made, NodeKind k) : node(std::move(made)), kind(k) {}
  std::shared_ptr<Node> node;
  NodeKind kind = NodeKind::Gain;
  bool started = false;
  bool normalize = true;
  std::shared_ptr<const BufferData> buffer;
};

struct Engine::Model {
  std::map<NodeId, ModelNode> nodes;
  std::map<BufferId, std::shared_ptr<const BufferData>> buffers;
  std::set<Edge> edges;
};

Engine::Engine(unsigned channels, bool offline)
    : channels_(channels == 1 ? 1 : 2),
      offline_(offline),
      model_(std::make_unique<Model>()),
      incoming_(kRingPackages),
      retired_(kRingPackages),
      tap_(offline ? 1 : kTapFrames) {
  model_->nodes[kDestination] = ModelNode{
      std::make_shared<DestinationNode>(NodeKind::Destination, channels_), NodeKind::Destination};
  std::string error;
  live_ = buildPlan(*model_, error);
  plan_ = live_.get();
  out_.clear(channels_);
}

Engine::~Engine() {
  Package* package = nullptr;
  while (incoming_.pop(package)) delete package;  // NOLINT: the rings carry owned pointers
  while (retired_.pop(package)) delete package;
}

double Engine::currentTime() const noexcept {
  return timeBase_.load(std::memory_order_relaxed) +
         static_cast<double>(frames_.load(std::memory_order_relaxed)) / sampleRate();
}

std::shared_ptr<Node> Engine::makeNode(NodeKind kind) const {
  const double rate = sampleRate();
  switch (kind) {
    case NodeKind::Oscillator: {
      auto osc = std::make_shared<OscillatorNode>();
      osc->setRate(rate);
      return osc;
    }
    case NodeKind::Gain:
      return std::make_shared<GainNode>();
    case NodeKind::Biquad: {
      auto biquad = std::make_shared<BiquadNode>();
      biquad->setRate(rate);
      return biquad;
    }
    case NodeKind::WaveShaper:
      return std::make_shared<WaveShaperNode>();
    case NodeKind::Convolver:
      return std::make_shared<ConvolverNode>();
    case NodeKind::Analyser:
      return std::make_shared<PassNode>(NodeKind::Analyser);
    case NodeKind::BufferSource:
      return std::make_shared<BufferSourceNode>();
    case NodeKind::StreamDestination:
      return std::make_shared<DestinationNode>(NodeKind::StreamDestination, 2);
    case NodeKind::Destination:
      break;
  }
  return nullptr;
}

void Engine::prepare(double rate, size_t /*maxFrames: any count renders*/) {
  if (!(rate >= 3000 && rate <= 768000)) throw std::invalid_argument("unsupported sample rate");
  // Render is not running: take what is queued and free what came back.
  takePackages();
  collect();
  const double old = sampleRate();
  if (rate == old) return;
  timeBase_.store(currentTime(), std::memory_order_relaxed);
  frames_.store(0, std::memory_order_relaxed);
  rate_.store(rate, std::memory_order_relaxed);
  for (auto& [id, entry] : model_->nodes) {
    Node* node = entry.node.get();
    if (auto* osc = dynamic_cast<OscillatorNode*>(node)) osc->setRate(rate);
    if (auto* biquad = dynamic_cast<BiquadNode*>(node)) biquad->setRate(rate);
    // A convolver starts over with a freshly configured kernel.
    if (auto* conv = dynamic_cast<ConvolverNode*>(node); conv && entry.buffer)
      conv->kernel =
          std::make_unique<ConvolverKernel>(*entry.buffer, entry.normalize, offline_, &late_);
  }
}

// ---- Control side --------------------------------------------------------------

std::unique_ptr<Plan> Engine::buildPlan(const Model& model, std::string& error) const {
  auto plan = std::make_unique<Plan>();
  std::map<NodeId, size_t> pending;  // unresolved inputs per node
  std::map<NodeId, std::vector<NodeId>> next;
  for (const auto& [id, entry] : model.nodes) pending[id] = 0;
  for (const Edge& e : model.edges) {
    ++pending[e.to];
    next[e.from].push_back(e.to);
  }
  std::deque<NodeId> ready;
  for (const auto& [id, count] : pending)
    if (count == 0) ready.push_back(id);
  std::vector<NodeId> order;
  while (!ready.empty()) {
    const NodeId id = ready.front();
    ready.pop_front();
    order.push_back(id);
    for (NodeId to : next[id])
      if (--pending[to] == 0) ready.push_back(to);
  }
  if (order.size() != model.nodes.size()) {
    error = "the connections would make a cycle";
    return nullptr;
  }
  for (NodeId id : order) {
    const ModelNode& entry = model.nodes.at(id);
    Plan::Step step{entry.node.get(), {}, {}};
    for (ParamName name : kParams) {
      if (Param* param = entry.node->param(name)) {
        Plan::Step::ParamInput input{param, {}};
        for (const Edge& e : model.edges)
          if (e.to == id && e.param == static_cast<int>(name))
            input.sources.push_back(model.nodes.at(e.from).node.get());
        step.params.push_back(std::move(input));
      }
    }
    for (const Edge& e : model.edges)
      if (e.to == id && e.param < 0) step.inputs.push_back(model.nodes.at(e.from).node.get());
    plan->order.push_back(std::move(step));
    plan->keep.push_back(entry.node);
  }
  plan->destination = model.nodes.at(kDestination).node.get();
  return plan;
}

std::string Engine::apply(const Command& command, Model& model, Package& package,
                          bool& graphChanged) {
  auto find = [&](NodeId id, std::string& error) -> ModelNode* {
    auto it = model.nodes.find(id);
    if (it == model.nodes.end()) {
      error = "unknown " + idText(id);
      return nullptr;
    }
    package.keep.push_back(it->second.node);
    return &it->second;
  };
  auto wrongKind = [](const ModelNode& node, const char* what) {
    return std::string(kindName(node.kind)) + " has no " + what;
  };
  auto checkBuffer = [&](const BufferData& data) -> std::string {
    if (data.rate != sampleRate())
      return "the buffer's rate " + std::to_string(data.rate) + " differs from the engine's " +
             std::to_string(sampleRate());
    return {};
  };
  std::string error;
  return std::visit(
      [&](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CreateNode>) {
          if (c.id == kDestination || c.kind == NodeKind::Destination)
            return "node 0 is the destination";
          if (model.nodes.contains(c.id)) return idText(c.id) + " exists already";
          if (model.nodes.size() >= kMaxNodes) return "too many nodes";
          model.nodes[c.id] = ModelNode{makeNode(c.kind), c.kind};
          graphChanged = true;
          return {};
        } else if constexpr (std::is_same_v<T, ReleaseNode>) {
          if (c.id == kDestination) return "the destination cannot be released";
          if (!find(c.id, error)) return error;
          model.nodes.erase(c.id);
          std::erase_if(model.edges, [&](const Edge& e) { return e.from == c.id || e.to == c.id; });
          graphChanged = true;
          return {};
        } else if constexpr (std::is_same_v<T, SetType>) {
          ModelNode* node = find(c.id, error);
          if (!node) return error;
          if (node->kind == NodeKind::Oscillator) {
            RtOp op = makeOp(RtOp::Kind::OscType, node->node.get());
            if (c.type == "sine")
              op.oscType = OscType::Sine;
            else if (c.type == "square")
              op.oscType = OscType::Square;
            else
              return "unsupported oscillator type \"" + c.type + "\"";
            package.ops.push_back(std::move(op));
            return {};
          }
          if (node->kind == NodeKind::Biquad) {
            if (c.type != "lowpass") return "unsupported filter type \"" + c.type + "\"";
            return {};
          }
          return wrongKind(*node, "type");
        } else if constexpr (std::is_same_v<T, SetCurve>) {
          ModelNode* node = find(c.id, error);
          if (!node) return error;
          if (node->kind != NodeKind::WaveShaper) return wrongKind(*node, "curve");
          if (c.curve.size() > kMaxCurvePoints) return "the curve is too long";
          if (!std::all_of(c.curve.begin(), c.curve.end(),
                           [](float v) { return std::isfinite(v); }))
            return "the curve holds a value that is not a finite number";
          RtOp op = makeOp(RtOp::Kind::Curve, node->node.get());
          if (!c.curve.empty()) op.curve = std::make_shared<const std::vector<float>>(c.curve);
          package.ops.push_back(std::move(op));
          return {};
        } else if constexpr (std::is_same_v<T, CreateBuffer>) {
          if (model.buffers.contains(c.id))
            return "buffer " + std::to_string(c.id) + " exists already";
          if (c.data.empty() || c.data.size() > kMaxChannels) return "a buffer has 1 or 2 channels";
          const size_t frames = c.data[0].size();
          if (frames == 0) return "a buffer has at least one frame";
          if (frames * c.data.size() > kMaxBufferSamples) return "the buffer is too large";
          for (const auto& channel : c.data)
            if (channel.size() != frames) return "the buffer's channels differ in length";
          if (!(c.rate >= 3000 && c.rate <= 768000)) return "unsupported buffer rate";
          auto data = std::make_shared<BufferData>();
          data->rate = c.rate;
          data->channels = c.data;
          model.buffers[c.id] = std::move(data);
          return {};
        } else if constexpr (std::is_same_v<T, ReleaseBuffer>) {
          if (model.buffers.erase(c.id) == 0) return "unknown buffer " + std::to_string(c.id);
          return {};
        } else if constexpr (std::is_same_v<T, SetBuffer>) {
          ModelNode* node = find(c.id, error);
          if (!node) return error;
          std::shared_ptr<const BufferData> data;
          if (c.buffer) {
            auto it = model.buffers.find(*c.buffer);
            if (it == model.buffers.end()) return "unknown buffer " + std::to_string(*c.buffer);
            data = it->second;
            if (std::string mismatch = checkBuffer(*data); !mismatch.empty()) return mismatch;
          }
          if (node->kind == NodeKind::Convolver) {
            RtOp op = makeOp(RtOp::Kind::Kernel, node->node.get());
            try {
              if (data)
                op.kernel =
                    std::make_unique<ConvolverKernel>(*data, node->normalize, offline_, &late_);
            } catch (const std::exception& e) {
              return e.what();
            }
            node->buffer = data;
            package.ops.push_back(std::move(op));
            return {};
          }
          if (node->kind == NodeKind::BufferSource) {
            RtOp op = makeOp(RtOp::Kind::SourceBuffer, node->node.get());
            op.buffer = data;
            node->buffer = data;
            package.ops.push_back(std::move(op));
            return {};
          }
          return wrongKind(*node, "buffer");
        } else if constexpr (std::is_same_v<T, SetLoop>) {
          ModelNode* node = find(c.id, error);
          if (!node) return error;
          if (node->kind != NodeKind::BufferSource) return wrongKind(*node, "loop");
          RtOp op = makeOp(RtOp::Kind::Loop, node->node.get());
          op.flag = c.loop;
          package.ops.push_back(std::move(op));
          return {};
        } else if constexpr (std::is_same_v<T, SetNormalize>) {
          ModelNode* node = find(c.id, error);
          if (!node) return error;
          if (node->kind != NodeKind::Convolver) return wrongKind(*node, "normalize");
          // As the standard has it, the setting applies to the next buffer set.
          node->normalize = c.normalize;
          return {};
        } else if constexpr (std::is_same_v<T, SetValueAtTime>) {
          ModelNode* node = find(c.id, error);
          if (!node) return error;
          Param* param = node->node->param(c.param);
          if (!param) return wrongKind(*node, paramName(c.param));
          const auto value = static_cast<float>(c.value);
          if (!std::isfinite(c.value) || !std::isfinite(value))
            return "the value is not a finite number";
          if (!std::isfinite(c.time) || c.time < 0) return "the time is not a finite number >= 0";
          RtOp op = makeOp(RtOp::Kind::Schedule, node->node.get());
          op.param = param;
          op.time = c.time;
          op.value = value;
          package.ops.push_back(std::move(op));
          return {};
        } else if constexpr (std::is_same_v<T, Connect>) {
          ModelNode* from = find(c.from, error);
          if (!from) return error;
          ModelNode* to = find(c.to, error);
          if (!to) return error;
          if (from->kind == NodeKind::Destination || from->kind == NodeKind::StreamDestination)
            return std::string(kindName(from->kind)) + " has no output";
          if (c.param) {
            if (!to->node->param(*c.param)) return wrongKind(*to, paramName(*c.param));
          } else if (to->kind == NodeKind::Oscillator || to->kind == NodeKind::BufferSource) {
            return wrongKind(*to, "input");
          }
          Edge edge{c.from, c.to, c.param ? static_cast<int>(*c.param) : -1};
          if (model.edges.insert(edge).second) graphChanged = true;
          return {};
        } else if constexpr (std::is_same_v<T, Disconnect>) {
          if (!find(c.from, error)) return error;
          if (!c.to) {
            if (c.param) return "a parameter is disconnected together with its node";
            if (std::erase_if(model.edges, [&](const Edge& e) { return e.from == c.from; }) > 0)
              graphChanged = true;
            return {};
          }
          if (!find(*c.to, error)) return error;
          // As the standard has it, a connection that is not there is an error.
          const Edge edge{c.from, *c.to, c.param ? static_cast<int>(*c.param) : -1};
          if (model.edges.erase(edge) == 0)
            return idText(c.from) + " is not connected to " + idText(*c.to) +
                   (c.param ? std::string("'s ") + paramName(*c.param) : std::string());
          graphChanged = true;
          return {};
        } else if constexpr (std::is_same_v<T, Start> || std::is_same_v<T, Stop>) {
          ModelNode* node = find(c.id, error);
          if (!node) return error;
          if (!scheduleOf(node->node.get())) return wrongKind(*node, "start or stop");
          if (!std::isfinite(c.when) || c.when < 0) return "the time is not a finite number >= 0";
          constexpr bool starting = std::is_same_v<T, Start>;
          if (starting && node->started) return idText(c.id) + " was started already";
          if (!starting && !node->started) return idText(c.id) + " was not started";
          node->started = true;
          RtOp op = makeOp(starting ? RtOp::Kind::Start : RtOp::Kind::Stop, node->node.get());
          op.time = c.when;
          package.ops.push_back(std::move(op));
          return {};
        }
      },
      command);
}

SubmitResult Engine::submit(const Batch& batch) {
  collect();
  // The batch works on a copy of the model, kept only when every command is taken.
  Model scratch = *model_;
  auto package = std::make_unique<Package>();
  bool graphChanged = false;
  for (size_t i = 0; i < batch.size(); ++i) {
    std::string error = apply(batch[i], scratch, *package, graphChanged);
    if (!error.empty()) return {"command " + std::to_string(i) + ": " + error};
  }
  if (graphChanged) {
    std::string error;
    package->plan = buildPlan(scratch, error);
    if (!package->plan) return {error};
  }
  if (inFlight_ >= kRingPackages) return {"the engine is not taking changes (not rendering)"};
  Package* raw = package.release();
  if (!incoming_.push(raw)) {
    delete raw;  // NOLINT: never reached (inFlight_ bounds the ring), kept for safety
    return {"the engine is not taking changes (not rendering)"};
  }
  ++inFlight_;
  *model_ = std::move(scratch);
  return {};
}

void Engine::collect() {
  Package* package = nullptr;
  while (retired_.pop(package)) {
    std::unique_ptr<Package> owned(package);
    --inFlight_;
  }
}

// ---- Render side ---------------------------------------------------------------

void Engine::takePackages() noexcept {
  Package* package = nullptr;
  while (incoming_.pop(package)) {
    if (package->plan) {
      std::swap(live_, package->plan);  // the old plan leaves with the package
      plan_ = live_.get();
    }
    for (RtOp& op : package->ops) {
      switch (op.kind) {
        case RtOp::Kind::Schedule:
          if (!op.param->schedule(op.time, op.value))
            droppedEvents_.fetch_add(1, std::memory_order_relaxed);
          break;
        case RtOp::Kind::OscType:
          static_cast<OscillatorNode*>(op.node)->type = op.oscType;
          break;
        case RtOp::Kind::Curve:
          std::swap(static_cast<WaveShaperNode*>(op.node)->curve, op.curve);
          break;
        case RtOp::Kind::Kernel:
          std::swap(static_cast<ConvolverNode*>(op.node)->kernel, op.kernel);
          break;
        case RtOp::Kind::SourceBuffer:
          std::swap(static_cast<BufferSourceNode*>(op.node)->buffer, op.buffer);
          break;
        case RtOp::Kind::Loop:
          static_cast<BufferSourceNode*>(op.node)->loop = op.flag;
          break;
        case RtOp::Kind::Start:
          if (op.node->kind() == NodeKind::Oscillator)
            static_cast<OscillatorNode*>(op.node)->schedule.start = op.time;
          else
            static_cast<BufferSourceNode*>(op.node)->schedule.start = op.time;
          break;
        case RtOp::Kind::Stop:
          if (op.node->kind() == NodeKind::Oscillator)
            static_cast<OscillatorNode*>(op.node)->schedule.stop = op.time;
          else
            static_cast<BufferSourceNode*>(op.node)->schedule.stop = op.time;
          break;
      }
    }
    retired_.push(package);  // room is guaranteed: the control side bounds what is in flight
  }
}

void Engine::renderQuantum() noexcept {
  takePackages();
  RenderContext ctx;
  ctx.rate = rate_.load(std::memory_order_relaxed);
  ctx.base = timeBase_.load(std::memory_order_relaxed);
  ctx.frame = frames_.load(std::memory_order_relaxed);
  bool tapped = false;
  for (auto& row : tapBus_) row.fill(0.f);
  std::array<float, kQuantum> paramInput;
  for (Plan::Step& step : plan_->order) {
    Node* node = step.node;
    unsigned widest = 0;
    for (Node* from : step.inputs) widest = std::max(widest, from->output.channels);
    node->input.clear(node->inputChannels(widest));
    for (Node* from : step.inputs) node->input.mixIn(from->output);
    for (auto& [param, sources] : step.params) {
      if (sources.empty()) {
        param->compute(ctx, nullptr);
        continue;
      }
      paramInput.fill(0.f);
      for (Node* from : sources) {  // a parameter hears its inputs down-mixed to mono
        const Bus& bus = from->output;
        for (size_t i = 0; i < kQuantum; ++i)
          paramInput[i] +=
              bus.channels == 2 ? 0.5f * (bus.data[0][i] + bus.data[1][i]) : bus.data[0][i];
      }
      param->compute(ctx, paramInput.data());
    }
    node->process(ctx);
    if (node->kind() == NodeKind::StreamDestination) {
      tapped = true;
      for (unsigned c = 0; c < 2; ++c)
        for (size_t i = 0; i < kQuantum; ++i) tapBus_[c][i] += node->input.data[c][i];
    }
  }
  out_ = plan_->destination->input;
  if (tapped && !offline_) tap_.write(tapBus_[0].data(), tapBus_[1].data(), kQuantum);
  frames_.store(ctx.frame + kQuantum, std::memory_order_relaxed);
}

void Engine::render(float* left, float* right, size_t frames) noexcept {
  FlushDenormals flush;
  size_t done = 0;
  while (done < frames) {
    if (outPos_ == kQuantum) {
      renderQuantum();
      outPos_ = 0;
    }
    const size_t n = std::min(frames - done, kQuantum - outPos_);
    const float* l = out_.data[0].data() + outPos_;
    const float* r = out_.data[out_.channels == 2 ? 1 : 0].data() + outPos_;
    std::copy(l, l + n, left + done);
    std::copy(r, r + n, right + done);
    outPos_ += n;
    done += n;
  }
}

void Engine::renderChannels(float* const* out, size_t frames) noexcept {
  FlushDenormals flush;
  size_t done = 0;
  while (done < frames) {
    if (outPos_ == kQuantum) {
      renderQuantum();
      outPos_ = 0;
    }
    const size_t n = std::min(frames - done, kQuantum - outPos_);
    for (unsigned c = 0; c < channels_; ++c) {
      const float* from = out_.data[c].data() + outPos_;
      std::copy(from, from + n, out[c] + done);
    }
    outPos_ += n;
    done += n;
  }
}

std::future<OfflineResult> renderOffline(Batch batch, unsigned channels, size_t frames,
                                         double rate) {
  return std::async(std::launch::async, [batch = std::move(batch), channels, frames, rate] {
    OfflineResult result;
    if (channels < 1 || channels > 2) {
      result.error = "an offline render has 1 or 2 channels";
      return result;
    }
    if (!(rate >= 3000 && rate <= 768000)) {
      result.error = "unsupported sample rate";
      return result;
    }
    if (frames == 0 || frames > static_cast<size_t>(rate) * 600) {
      result.error = "an offline render has 1 frame to 10 minutes of frames";
      return result;
    }
    Engine engine(channels, true);
    engine.prepare(rate, kQuantum);
    if (SubmitResult taken = engine.submit(batch); !taken) {
      result.error = taken.error;
      return result;
    }
    result.channels.assign(channels, std::vector<float>(frames));
    std::array<float*, 2> out{result.channels[0].data(),
                              channels == 2 ? result.channels[1].data() : nullptr};
    engine.renderChannels(out.data(), frames);
    return result;
  });
}

}  // namespace vornix::audio_engine
