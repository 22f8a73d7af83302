// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK edge: two output ports on the instrument's own client.

#include <jack/jack.h>

#include <cstring>
#include <memory>

#include "audio_device/devices.h"
#include "jack/shared_client.h"

namespace vornix::audio_device {

namespace {

// The output's ports on the instrument's shared client (jack/shared_client.h),
// its callbacks reduced to atomics and the output's process function.
class Jack final : public JackClient, public jack::Part {
 public:
  Jack(std::shared_ptr<jack::ClientHub> shared, Process process, void* context)
      : shared_(std::move(shared)), process_(process), context_(context) {}

  ~Jack() override {
    shared_->detach(*this);
    // After a shutdown the server is gone, and the ports with it.
    if (shared_->gone()) return;
    shared_->ask([this](jack_client_t* client) {
      for (jack_port_t* port : ports_)
        if (port) jack_port_unregister(client, port);
    });
  }

  bool init() {
    return shared_->ask([this](jack_client_t* client) {
      ports_[0] = jack_port_register(client, "out_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      ports_[1] = jack_port_register(client, "out_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      if (!ports_[0] || !ports_[1]) return false;
      rate_.store(jack_get_sample_rate(client));
      period_.store(jack_get_buffer_size(client));
      readLatency();
      return true;
    });
  }

  double rate() const override { return rate_.load(); }
  std::size_t periodFrames() const override { return period_.load(); }
  std::size_t playbackLatencyFrames() const override { return latency_.load(); }
  bool gone() const override { return shared_->gone(); }
  std::uint64_t xruns() const override { return xruns_.load(); }

  bool activate(bool connect) override {
    // The shared client runs already: the callback starts here.
    if (!shared_->attach(*this)) return false;
    if (!connect) return true;
    shared_->ask([this](jack_client_t* client) {
      if (jack_port_connected(ports_[0]) > 0 || jack_port_connected(ports_[1]) > 0) return;
      const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsPhysical | JackPortIsInput);
      if (!playback) return;
      // A mono device gets both channels.
      for (int channel = 0; channel < 2 && playback[0]; ++channel)
        jack_connect(client, jack_port_name(ports_[channel]),
                     playback[1] ? playback[channel] : playback[0]);
      jack_free(playback);
    });
    return true;
  }

  // jack::Part
  void process(jack_nframes_t frames) noexcept override {
    auto* left = static_cast<float*>(jack_port_get_buffer(ports_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(ports_[1], frames));
    process_(context_, left, right, frames);
  }
  void rateChanged(jack_nframes_t rate) override { rate_.store(rate); }
  void periodChanged(jack_nframes_t frames) override { period_.store(frames); }
  void xrun() override { xruns_.fetch_add(1, std::memory_order_relaxed); }
  void latencyChanged(jack_latency_callback_mode_t mode) override {
    if (mode == JackPlaybackLatency) readLatency();
  }

 private:
  // Read from the graph only on JACK's notification thread, when the server
  // recomputes the latencies, and once as the ports are made: a graph read
  // from another thread races the library's hold on a server that goes away.
  void readLatency() {
    jack_latency_range_t range{};
    jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
    latency_.store(range.max);
  }

  std::shared_ptr<jack::ClientHub> shared_;
  Process process_;
  void* context_;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  std::atomic<std::uint32_t> rate_{0};
  std::atomic<std::uint32_t> period_{0};
  std::atomic<std::uint32_t> latency_{0};
  std::atomic<std::uint64_t> xruns_{0};
};

}  // namespace

std::unique_ptr<JackClient> openJack(JackClient::Process process, void* context) {
  auto shared = jack::acquireSharedClient();
  if (!shared) return nullptr;
  auto jack = std::make_unique<Jack>(std::move(shared), process, context);
  if (!jack->init()) return nullptr;
  return jack;
}

}  // namespace vornix::audio_device
