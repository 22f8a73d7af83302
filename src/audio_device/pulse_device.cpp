// SPDX-License-Identifier: GPL-3.0-or-later
// The sound server's edge: a playback stream on libpulse's threaded main
// loop, written the blocking way (wait for room, write). The connection never
// starts a server.

#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <memory>

#include "audio_device/devices.h"

namespace vornix::audio_device {

namespace {

class Pulse final : public BlockingDevice {
 public:
  explicit Pulse(bool realTime) : loop_(pa_threaded_mainloop_new()), realTime_(realTime) {}

  ~Pulse() override {
    if (!loop_) return;
    pa_threaded_mainloop_stop(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  bool open(const std::string& name, unsigned bufferMs) {
    if (!loop_) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, name.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), name.c_str(), props);
    pa_proplist_free(props);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &Pulse::signal, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;

    Locked lock(loop_);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    const std::uint32_t rate = defaultSinkRate();
    if (rate == 0) return false;
    rate_ = rate;

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
    stream_ = pa_stream_new(context_, name.c_str(), &spec, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &Pulse::signalStream, this);
    pa_stream_set_write_callback(stream_, &Pulse::onWritable, this);
    pa_stream_set_underflow_callback(stream_, &Pulse::onUnderflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(bufferMs * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
      return false;
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_))
      bufferFrames_ = got->tlength / pa_frame_size(&spec);
    return true;
  }

  double rate() const override { return rate_; }
  std::size_t bufferFrames() const override { return bufferFrames_; }
  std::uint64_t xruns() const override { return xruns_.load(std::memory_order_relaxed); }

  bool write(const float* interleaved, std::size_t frames) override {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(interleaved);
    std::size_t left = frames * 2 * sizeof(float);
    Locked lock(loop_);
    while (left > 0) {
      if (!good()) return false;
      const std::size_t room = pa_stream_writable_size(stream_);
      if (room == static_cast<std::size_t>(-1)) return false;
      if (room == 0) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      const std::size_t now = room < left ? room : left;
      if (pa_stream_write(stream_, bytes, now, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
      bytes += now;
      left -= now;
    }
    return true;
  }

 private:
  struct Locked {
    explicit Locked(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    pa_threaded_mainloop* loop;
  };

  bool good() const {
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
           PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
  }

  // The default sink's rate (0 when it cannot be learned); called locked.
  std::uint32_t defaultSinkRate() {
    struct Query {
      Pulse* self;
      std::string sink;
      std::uint32_t rate = 0;
      bool done = false;
    } query{this, {}, 0, false};
    auto wait = [&](pa_operation* op) {
      if (!op) return false;
      while (!query.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop_);
      pa_operation_unref(op);
      return query.done;
    };
    auto onServer = [](pa_context*, const pa_server_info* info, void* data) {
      auto* q = static_cast<Query*>(data);
      if (info) {
        q->sink = info->default_sink_name ? info->default_sink_name : "";
        q->rate = info->sample_spec.rate;
      }
      q->done = true;
      pa_threaded_mainloop_signal(q->self->loop_, 0);
    };
    if (!wait(pa_context_get_server_info(context_, onServer, &query))) return 0;
    if (query.sink.empty()) return query.rate;
    query.done = false;
    auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
      auto* q = static_cast<Query*>(data);
      if (info && eol == 0) q->rate = info->sample_spec.rate;
      if (eol != 0) {
        q->done = true;
        pa_threaded_mainloop_signal(q->self->loop_, 0);
      }
    };
    wait(pa_context_get_sink_info_by_name(context_, query.sink.c_str(), onSink, &query));
    return query.rate;
  }

  static void signal(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Pulse*>(self)->loop_, 0);
  }
  static void signalStream(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Pulse*>(self)->loop_, 0);
  }
  static void onWritable(pa_stream*, std::size_t, void* data) {
    auto* self = static_cast<Pulse*>(data);
    if (self->realTime_ && !self->promoted_) {
      // The loop's thread relays the server's requests for data to the
      // writing thread; at ordinary priority on a busy machine it comes late
      // and the stream runs dry. (Refused without the right: left as it is.)
      // Here, not in the context's callbacks: the first of those runs in the
      // thread that connects.
      self->promoted_ = true;
      sched_param param{};
      param.sched_priority = std::min(20, sched_get_priority_max(SCHED_FIFO));
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }
  static void onUnderflow(pa_stream*, void* self) {
    static_cast<Pulse*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
  }

  pa_threaded_mainloop* loop_;
  const bool realTime_;
  bool promoted_ = false;  // (the loop's thread only)
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::uint32_t rate_ = 0;
  std::size_t bufferFrames_ = 0;
  std::atomic<std::uint64_t> xruns_{0};
};

}  // namespace

std::unique_ptr<BlockingDevice> openSoundServer(const std::string& name, unsigned bufferMs,
                                                bool realTime) {
  auto pulse = std::make_unique<Pulse>(realTime);
  if (!pulse->open(name, bufferMs)) return nullptr;
  return pulse;
}

}  // namespace vornix::audio_device
