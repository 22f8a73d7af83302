// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK edge: a client with two output ports, its callbacks reduced to
// atomics and the output's process function.

#include <jack/jack.h>

#include <cstring>
#include <memory>

#include "audio_device/devices.h"

namespace vornix::audio_device {

namespace {

void quiet(const char*) {}

class Jack final : public JackClient {
 public:
  Jack(jack_client_t* client, Process process, void* context)
      : client_(client), process_(process), context_(context) {}

  ~Jack() override {
    // After a shutdown the server is gone; closing still frees the client.
    jack_client_close(client_);
  }

  bool init() {
    ports_[0] = jack_port_register(client_, "out_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports_[1] = jack_port_register(client_, "out_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!ports_[0] || !ports_[1]) return false;
    rate_.store(jack_get_sample_rate(client_));
    period_.store(jack_get_buffer_size(client_));
    jack_set_process_callback(client_, &Jack::onProcess, this);
    jack_set_sample_rate_callback(client_, &Jack::onRate, this);
    jack_set_buffer_size_callback(client_, &Jack::onPeriod, this);
    jack_set_xrun_callback(client_, &Jack::onXrun, this);
    jack_on_info_shutdown(client_, &Jack::onShutdown, this);
    return true;
  }

  double rate() const override { return rate_.load(); }
  std::size_t periodFrames() const override { return period_.load(); }
  std::size_t playbackLatencyFrames() const override {
    jack_latency_range_t range{};
    jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
    return range.max;
  }
  bool gone() const override { return gone_.load(); }
  std::uint64_t xruns() const override { return xruns_.load(); }

  bool activate(bool connect) override {
    if (jack_activate(client_) != 0) return false;
    if (!connect) return true;
    if (jack_port_connected(ports_[0]) > 0 || jack_port_connected(ports_[1]) > 0) return true;
    const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    if (!playback) return true;
    // A mono device gets both channels.
    for (int channel = 0; channel < 2 && playback[0]; ++channel)
      jack_connect(client_, jack_port_name(ports_[channel]),
                   playback[1] ? playback[channel] : playback[0]);
    jack_free(playback);
    return true;
  }

  std::string portName(int channel) const override { return jack_port_name(ports_[channel & 1]); }

 private:
  static int onProcess(jack_nframes_t frames, void* self) noexcept {
    auto* jack = static_cast<Jack*>(self);
    auto* left = static_cast<float*>(jack_port_get_buffer(jack->ports_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(jack->ports_[1], frames));
    jack->process_(jack->context_, left, right, frames);
    return 0;
  }
  static int onRate(jack_nframes_t rate, void* self) {
    static_cast<Jack*>(self)->rate_.store(rate);
    return 0;
  }
  static int onPeriod(jack_nframes_t frames, void* self) {
    static_cast<Jack*>(self)->period_.store(frames);
    return 0;
  }
  static int onXrun(void* self) {
    static_cast<Jack*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  static void onShutdown(jack_status_t, const char*, void* self) {
    static_cast<Jack*>(self)->gone_.store(true);
  }

  jack_client_t* client_;
  Process process_;
  void* context_;
  jack_port_t* ports_[2] = {nullptr, nullptr};
  std::atomic<std::uint32_t> rate_{0};
  std::atomic<std::uint32_t> period_{0};
  std::atomic<std::uint64_t> xruns_{0};
  std::atomic<bool> gone_{false};
};

}  // namespace

std::unique_ptr<JackClient> openJack(const std::string& name, JackClient::Process process,
                                     void* context) {
  // A missing server is the usual case, not an error worth a line on stderr.
  jack_set_error_function(&quiet);
  jack_set_info_function(&quiet);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (!client) return nullptr;
  auto jack = std::make_unique<Jack>(client, process, context);
  if (!jack->init()) return nullptr;
  return jack;
}

}  // namespace vornix::audio_device
