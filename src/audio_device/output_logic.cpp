// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_device/output_logic.h"

namespace vornix::audio_device {

namespace {

// Rank in the order of preference; higher is preferred.
int rank(Backend backend) {
  switch (backend) {
    case Backend::Jack:
      return 3;
    case Backend::SoundServer:
      return 2;
    case Backend::Alsa:
      return 1;
    case Backend::None:
      break;
  }
  return 0;
}

}  // namespace

Backend chooseBackend(Presence present, Presence allowed) {
  if (present.jack && allowed.jack) return Backend::Jack;
  if (present.soundServer && allowed.soundServer) return Backend::SoundServer;
  if (present.alsa && allowed.alsa) return Backend::Alsa;
  return Backend::None;
}

bool preferred(Backend candidate, Backend current) { return rank(candidate) > rank(current); }

std::string backendName(Backend backend) {
  switch (backend) {
    case Backend::Jack:
      return "JACK";
    case Backend::SoundServer:
      return "the sound server";
    case Backend::Alsa:
      return "ALSA";
    case Backend::None:
      break;
  }
  return "no output";
}

std::string lostReason(Backend backend) {
  switch (backend) {
    case Backend::Jack:
      return "the JACK server went away";
    case Backend::SoundServer:
      return "the sound server went away";
    case Backend::Alsa:
      return "the sound device went away";
    case Backend::None:
      break;
  }
  return {};
}

std::string statusText(const Status& status) {
  switch (status.phase) {
    case Phase::Starting:
    case Phase::Playing:
      return {};
    case Phase::Missing:
      return "No sound output";
    case Phase::Lost: {
      const std::string reason = lostReason(status.backend);
      return reason.empty() ? "No sound output" : "No sound output (" + reason + ")";
    }
  }
  return {};
}

OutputMachine::Action OutputMachine::due(Clock::time_point now) const {
  const bool playing = status_.phase == Phase::Playing;
  // Nothing is preferred to JACK: no probing while it plays.
  if (playing && status_.backend == Backend::Jack) return {};
  if (nextProbe_ && now < *nextProbe_) return {};
  return {true, playing ? status_.backend : Backend::None};
}

std::optional<Status> OutputMachine::probed(Backend opened, Clock::time_point now) {
  const Status before = status_;
  if (opened != Backend::None) {
    status_ = {Phase::Playing, opened};
    nextProbe_ = now + kUpgrade;
  } else if (status_.phase == Phase::Playing) {
    nextProbe_ = now + kUpgrade;  // nothing better yet; the current one plays on
  } else {
    if (status_.phase == Phase::Starting) status_ = {Phase::Missing, Backend::None};
    nextProbe_ = now + kRetry;
  }
  if (status_ == before) return std::nullopt;
  return status_;
}

std::optional<Status> OutputMachine::lost() {
  if (status_.phase != Phase::Playing) return std::nullopt;
  status_ = {Phase::Lost, status_.backend};
  nextProbe_.reset();  // another backend may be there already
  return status_;
}

}  // namespace vornix::audio_device
