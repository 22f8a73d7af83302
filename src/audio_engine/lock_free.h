// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Single-producer, single-consumer rings for handing things between the
// control side and the real-time thread. Both ends only load and store
// atomics: no locks, no waiting, no allocation after construction.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace vornix::audio_engine {

/** A fixed-capacity ring of values of T (trivially movable, e.g. pointers). */
template <typename T>
class SpscRing {
 public:
  explicit SpscRing(size_t capacity) : slots_(capacity + 1) {}

  /** Producer: false when full (the value stays with the caller). */
  bool push(T value) noexcept {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t next = (head + 1) % slots_.size();
    if (next == tail_.load(std::memory_order_acquire)) return false;
    slots_[head] = value;
    head_.store(next, std::memory_order_release);
    return true;
  }

  /** Consumer: false when empty. */
  bool pop(T& out) noexcept {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = slots_[tail];
    tail_.store((tail + 1) % slots_.size(), std::memory_order_release);
    return true;
  }

 private:
  std::vector<T> slots_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

/**
 * Interleaved stereo frames from the real-time thread to a writer thread
 * (the take). The real-time side writes whole quanta; what does not fit is
 * counted as dropped, never waited for.
 */
class FrameRing {
 public:
  explicit FrameRing(size_t frames) : data_((frames + 1) * 2), capacity_(frames + 1) {}

  /** Real-time side: writes `frames` frames of `left`/`right`, or counts them dropped. */
  void write(const float* left, const float* right, size_t frames) noexcept {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t used = (head + capacity_ - tail) % capacity_;
    if (capacity_ - 1 - used < frames) {
      dropped_.fetch_add(frames, std::memory_order_relaxed);
      return;
    }
    for (size_t i = 0; i < frames; ++i) {
      const size_t at = ((head + i) % capacity_) * 2;
      data_[at] = left[i];
      data_[at + 1] = right[i];
    }
    head_.store((head + frames) % capacity_, std::memory_order_release);
  }

  /** Writer side: copies up to `maxFrames` interleaved frames out; returns how many. */
  size_t read(float* interleaved, size_t maxFrames) noexcept {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    size_t available = (head + capacity_ - tail) % capacity_;
    if (available > maxFrames) available = maxFrames;
    for (size_t i = 0; i < available; ++i) {
      const size_t at = ((tail + i) % capacity_) * 2;
      interleaved[2 * i] = data_[at];
      interleaved[2 * i + 1] = data_[at + 1];
    }
    tail_.store((tail + available) % capacity_, std::memory_order_release);
    return available;
  }

  /** Frames the real-time side could not hand over (the reader fell behind). */
  size_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::vector<float> data_;
  size_t capacity_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
  std::atomic<size_t> dropped_{0};
};

}  // namespace vornix::audio_engine
