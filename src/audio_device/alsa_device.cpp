// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA edge: the default device, interleaved float, written the blocking
// way.

#include <alsa/asoundlib.h>

#include <memory>

#include "audio_device/devices.h"

namespace vornix::audio_device {

namespace {

// A machine without a default device is a usual case, not an error worth
// ALSA's lines on stderr (the output reports it its own way).
void quiet(const char*, int, const char*, int, const char*, ...) {}

class Alsa final : public BlockingDevice {
 public:
  ~Alsa() override {
    if (pcm_) snd_pcm_close(pcm_);
  }

  bool open(unsigned bufferMs, std::size_t periodFrames) {
    snd_lib_error_set_handler(&quiet);
    const int opened = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0);
    snd_lib_error_set_handler(nullptr);
    if (opened < 0) {
      pcm_ = nullptr;
      return false;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm_, hw) < 0) return false;
    // The device's own rate: no resampling in the library on the way.
    snd_pcm_hw_params_set_rate_resample(pcm_, hw, 0);
    if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm_, hw, 2) < 0) return false;
    unsigned rate = 48000;
    if (snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr) < 0) return false;
    snd_pcm_uframes_t period = periodFrames;
    snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr);
    snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(rate) * bufferMs / 1000;
    if (buffer < 2 * period) buffer = 2 * period;
    snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
    if (snd_pcm_hw_params(pcm_, hw) < 0) return false;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    rate_ = rate;
    bufferFrames_ = buffer;
    return snd_pcm_prepare(pcm_) >= 0;
  }

  double rate() const override { return rate_; }
  std::size_t bufferFrames() const override { return bufferFrames_; }
  std::uint64_t xruns() const override { return xruns_.load(std::memory_order_relaxed); }

  bool write(const float* interleaved, std::size_t frames) override {
    while (frames > 0) {
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, interleaved, frames);
      if (written == -EPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
      if (written < 0) {
        // Underrun or suspend: recovered; anything else: the device is gone.
        if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) return false;
        continue;
      }
      interleaved += written * 2;
      frames -= static_cast<std::size_t>(written);
    }
    return true;
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
  unsigned rate_ = 0;
  std::size_t bufferFrames_ = 0;
  std::atomic<std::uint64_t> xruns_{0};
};

}  // namespace

std::unique_ptr<BlockingDevice> openAlsa(unsigned bufferMs, std::size_t periodFrames) {
  auto alsa = std::make_unique<Alsa>();
  if (!alsa->open(bufferMs, periodFrames)) return nullptr;
  return alsa;
}

}  // namespace vornix::audio_device
