// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/sound_server.h"

namespace vornix::audio {

std::optional<Notice> SoundServerState::onLink(ServerLink link, std::string_view reason) {
  if (link == ServerLink::Connected) {
    const bool wasDown = phase_ == Phase::Down;
    phase_ = Phase::Up;
    reason_.clear();
    if (wasDown) return Notice{OutputNotice::Back, {}};
    return std::nullopt;
  }
  // A failure: told once, when the output goes; further failed attempts
  // while it is gone change nothing the page shows.
  if (phase_ == Phase::Down) return std::nullopt;
  const bool hadServer = phase_ == Phase::Up;
  phase_ = Phase::Down;
  reason_ = reason.empty() ? (hadServer ? kWentAway : kNotRunning) : std::string(reason);
  return Notice{hadServer ? OutputNotice::Lost : OutputNotice::Missing, reason_};
}

std::optional<Notice> SoundServerState::atLoad() const {
  if (phase_ != Phase::Down) return std::nullopt;
  return Notice{OutputNotice::Missing, reason_};
}

}  // namespace vornix::audio
