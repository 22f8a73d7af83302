// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The output's decisions, apart from any sound library: which backend to
// open, what to do when it goes away or a preferred one appears, and what
// the status line says. Pure and table-tested; sound_output.cpp carries
// them out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vornix::audio_device {

// In the order of preference: a JACK server (PipeWire's JACK counts), the
// desktop's sound server (PulseAudio or PipeWire's server for its clients),
// the ALSA default device. None: silent, paced by a timer.
enum class Backend : std::uint8_t { None, Jack, SoundServer, Alsa };

// Which backends answered a probe just now.
struct Presence {
  bool jack = false;
  bool soundServer = false;
  bool alsa = false;
};

// The most preferred backend present (None when there is none), among the
// ones `allowed`.
Backend chooseBackend(Presence present, Presence allowed = {true, true, true});

// Whether `candidate` is preferred to `current` (None is below them all).
bool preferred(Backend candidate, Backend current);

// How the output is doing, as the window shows it.
enum class Phase : std::uint8_t {
  Starting,  // nothing opened yet
  Playing,   // a backend plays
  Missing,   // no backend answered since the start
  Lost,      // the backend that played went away; retrying
};

struct Status {
  Phase phase = Phase::Starting;
  Backend backend = Backend::None;  // playing through; or, when Lost, the one lost
  bool operator==(const Status&) const = default;
};

// The status line's text: empty while playing (nothing to say), otherwise
// "No sound output" with the reason when one is known.
std::string statusText(const Status& status);

// Why a backend that played is gone, as the status line says it: "the JACK
// server went away", …; empty for none.
std::string lostReason(Backend backend);

// A backend's name for people: "JACK", "the sound server", "ALSA".
std::string backendName(Backend backend);

// The reconnection schedule. The output feeds in what happens; the machine
// says what to try and when, and the status to report.
class OutputMachine {
 public:
  using Clock = std::chrono::steady_clock;
  // With nothing playing, every backend is tried this often, so a server
  // that returns is playing again well within two seconds.
  static constexpr std::chrono::milliseconds kRetry{500};
  // While a less preferred backend plays, the preferred servers are probed
  // this often, so a JACK server started later takes over.
  static constexpr std::chrono::milliseconds kUpgrade{1000};

  // What to do at `now`: try opening the backends preferred to the one
  // playing (all of them when nothing plays), or wait.
  struct Action {
    bool probe = false;
    Backend below = Backend::None;  // try only backends preferred to this one
  };
  Action due(Clock::time_point now) const;

  // A probe at `now` opened `opened` (None: nothing opened). Returns the new
  // status when it changed.
  std::optional<Status> probed(Backend opened, Clock::time_point now);

  // The playing backend went away: everything is tried again at once.
  std::optional<Status> lost();

  const Status& status() const { return status_; }

 private:
  Status status_;
  std::optional<Clock::time_point> nextProbe_;  // none: probe at once
};

}  // namespace vornix::audio_device
