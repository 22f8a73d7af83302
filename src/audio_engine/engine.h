// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sound engine: an audio graph of Web Audio style nodes, changed by
// batches of commands (commands.h) on a control thread and rendered on a
// real-time thread in 128-frame quanta.
//
// Threads. `submit`, `prepare` and `collect` belong to one control thread.
// `render` belongs to the real-time thread: it never allocates, locks, logs or
// waits. A submitted batch is checked and prepared on the control thread
// (nodes made, curves copied, convolution kernels configured, the new graph's
// order computed) and handed over whole through a lock-free ring; the render
// thread takes it at the next quantum's start, swaps it in, and hands what it
// replaced back through another ring, which the control thread frees.
// `prepare` must not run while `render` does (the device calls it before it
// starts and again, stopped, when its rate changes).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio_engine/commands.h"
#include "audio_engine/lock_free.h"
#include "audio_engine/nodes.h"
#include "common/render_source.h"

namespace vornix::audio_engine {

/** What a device calls: the engine's side of an audio output. */
using RenderSource = vornix::RenderSource;

/** The outcome of a submitted batch: empty `error` when it was taken. */
struct SubmitResult {
  std::string error;
  explicit operator bool() const { return error.empty(); }
};

struct Package;
struct Plan;

class Engine final : public RenderSource {
 public:
  /** `channels` of the destination: 2 for a device, 1 or 2 offline. */
  explicit Engine(unsigned channels = 2, bool offline = false);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void prepare(double rate, size_t maxFrames) override;
  void render(float* left, float* right, size_t frames) noexcept override;
  /** Offline, any channel count: `out[c]` receives `frames` frames of channel c. */
  void renderChannels(float* const* out, size_t frames) noexcept;

  /** Checks the batch and hands it over whole, or refuses it whole with the reason. */
  SubmitResult submit(const Batch& batch);
  /** Frees what the render thread has handed back (submit does this too). */
  void collect();

  double sampleRate() const noexcept { return rate_.load(std::memory_order_relaxed); }
  /** Seconds rendered so far: the context's current time. */
  double currentTime() const noexcept;
  /** The take's frames (the stream destinations' input, stereo). */
  FrameRing& tap() noexcept { return tap_; }
  /** Parameter events the render thread had no room for (64 pending per parameter). */
  uint64_t droppedEvents() const noexcept { return droppedEvents_.load(std::memory_order_relaxed); }
  /** Quanta in which a convolver's later partition was not ready and was left out (live only). */
  uint64_t lateConvolutions() const noexcept { return late_.load(std::memory_order_relaxed); }

 private:
  struct ModelNode;
  struct Edge {
    NodeId from;
    NodeId to;
    int param;  // -1: the node's input
    auto operator<=>(const Edge&) const = default;
  };
  struct Model;

  void renderQuantum() noexcept;
  void takePackages() noexcept;
  std::string apply(const Command& command, Model& model, Package& package, bool& graphChanged);
  std::unique_ptr<Plan> buildPlan(const Model& model, std::string& error) const;
  std::shared_ptr<Node> makeNode(NodeKind kind) const;

  unsigned channels_;
  bool offline_;
  std::atomic<double> rate_{48000};
  std::atomic<uint64_t> frames_{0};  // frames rendered at the current rate
  std::atomic<double> timeBase_{0};  // seconds rendered before the current rate
  std::atomic<uint64_t> droppedEvents_{0};
  std::atomic<uint64_t> late_{0};

  // Control side.
  std::unique_ptr<Model> model_;
  size_t inFlight_ = 0;

  // Render side.
  Plan* plan_ = nullptr;  // owned by `live_` below until retired
  std::unique_ptr<Plan> live_;
  Bus out_;
  size_t outPos_ = kQuantum;
  std::array<std::array<float, kQuantum>, 2> tapBus_{};

  SpscRing<Package*> incoming_;
  SpscRing<Package*> retired_;
  FrameRing tap_;
};

/** An offline render's result: one vector per channel, or an error. */
struct OfflineResult {
  std::vector<std::vector<float>> channels;
  std::string error;
};

/**
 * Renders `batch` offline in a fresh engine on a worker thread: `channels`
 * (1 or 2) × `frames` at `rate`. Times in the batch count from 0.
 */
std::future<OfflineResult> renderOffline(Batch batch, unsigned channels, size_t frames,
                                         double rate);

}  // namespace vornix::audio_engine
