// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the page hears about its sound output, decided from what the host's
// own connection to the sound server reports. The page's audio plays through
// the same server (PulseAudio, or PipeWire's server for its clients); when it
// goes away, the page's audio context stays silent for good, and resuming it
// waits for an output that never starts. So the page is told when the server
// is missing or was lost, to say so and stop resuming that context, and when
// a server answers again, to move its voice to a fresh context.
//
// Pure: the binding (sound_server_watch.h) feeds in the connection's reports
// and carries the notices to the page.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::audio {

// What the host's connection to the sound server reports.
enum class ServerLink {
  Connected,    // a connection is ready
  Unreachable,  // a connection attempt failed
  Lost,         // an open connection ended
};

// What the page is told.
enum class OutputNotice {
  Missing,  // no server answered since the page's context was made
  Lost,     // the server the page's context played through went away
  Back,     // a server answers after one was missing or lost
};

struct Notice {
  OutputNotice kind;
  std::string reason;  // why there is no output; empty for Back

  bool operator==(const Notice&) const = default;
};

// The reasons the page shows, in "No sound output (<reason>)".
inline constexpr char kNotRunning[] = "the sound server is not running";
inline constexpr char kWentAway[] = "the sound server went away";

class SoundServerState {
 public:
  // While there is no server, the binding tries a connection this often: a
  // server that starts is heard from well within two seconds.
  static constexpr std::chrono::milliseconds kRetry{500};

  // The connection reported `link` (with `reason`, for a failure); the notice
  // for the page, when it is to hear one.
  std::optional<Notice> onLink(ServerLink link, std::string_view reason = {});

  // What a page that has just loaded is told: its context is new, so a server
  // that went away counts as missing. Nothing while a server answers.
  std::optional<Notice> atLoad() const;

 private:
  enum class Phase { Starting, Up, Down };
  Phase phase_ = Phase::Starting;
  std::string reason_;  // while Down
};

}  // namespace vornix::audio
