// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's side of recording: the page streams each take's samples here as
// they are captured, and the take is written to disk at once (take_file.h).
// So a long take costs the page no memory, and a take outlives the page: when
// the window closes or the page's web process stops, the host ends every take
// still open and keeps what reached it.
//
// Requests on the page's origin (all POST):
//   /takes/start         body "<sample rate> <channels>"  → 200, the take's id
//                        body "<sample rate> <channels> engine": the host
//                        records the sound engine's own output from now on,
//                        at the engine's rate in 2 channels, with no appends
//                        (409 where no engine plays)
//   /takes/<id>/append   body: interleaved little-endian float frames → 200;
//                        507 with the reason when the disk refused them (the
//                        take then keeps what was written and accepts no more)
//   /takes/<id>/finish   body: the stop time in milliseconds since 1970, whose
//                        take name the host builds (takeFileName), or the file
//                        name wanted → 200, the path it went to

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "origin/local_origin.h"
#include "recordings/take_file.h"

namespace vornix {

inline constexpr std::string_view kTakesPrefix = "/takes/";

inline constexpr std::string_view kTakeNamePrefix = "Quenmar_recording_";

// The file name of a take ended at `when`: "Quenmar_recording_", the UTC time
// as ISO 8601 with milliseconds in which ":" and "." became "-", ".wav".
std::string takeFileName(std::chrono::system_clock::time_point when);

// Where takes go, in order of preference, given the desktop's download
// directory `configured` (XDG; null when there is none) and the home
// directory: the download directory (`home`/Downloads when the desktop names
// none, or names `home` itself), then `home`/Downloads, then `home`.
std::vector<std::filesystem::path> takePlaces(const char* configured,
                                              const std::filesystem::path& home);

// takePlaces() for this user's desktop.
std::vector<std::filesystem::path> takePlaces();

// Where takes the host records itself get their frames: the sound engine.
struct EngineFeed {
  // Writes what the engine rendered up to now into the takes it feeds
  // (TakeRequests::feedEngine), or drops it when there are none; the
  // engine's rate, 0 when it does not play.
  std::function<std::uint32_t()> flush;
};

class TakeRequests {
 public:
  // Takes are written into the first of `places()` (asked when each starts)
  // that takes them; the first is made (again) when it is missing.
  explicit TakeRequests(std::function<std::vector<std::filesystem::path>()> places);

  // What the player is to be told about where takes went ("The recording
  // was kept as …"): given to `tell` from now on, those told before first.
  void tellWith(std::function<void(const std::string&)> tell);

  // Finishes the takes earlier runs left unfinished in any of `places()`
  // (TakeFile::finishLeftover), telling where each went.
  void finishLeftovers();

  // Answers one request below kTakesPrefix; `now` names unfinished files.
  Response answer(const OriginRequest& request, std::chrono::system_clock::time_point now);

  // Ends every take still open, each named for `now`; where they went.
  std::vector<std::filesystem::path> endAll(std::chrono::system_clock::time_point now);

  bool recording() const { return !open_.empty(); }

  // The engine that feeds takes from now on; an empty feed: none.
  void feedWith(EngineFeed feed);

  // Appends interleaved stereo little-endian float frames to every take the
  // engine feeds. Those the disk refused them stop being fed (they keep what
  // was written until finished); returned with the reason, each once.
  struct Refusal {
    std::string id;
    std::string reason;
  };
  std::vector<Refusal> feedEngine(std::span<const std::uint8_t> bytes);

  // The engine now renders at `rate`: the takes it fed at another rate get
  // no more frames (their file holds one rate; the page ends them and
  // begins a new take).
  void engineRateIs(std::uint32_t rate);

  // Whether any open take is fed by the engine.
  bool engineRecording() const { return !engineFed_.empty(); }

 private:
  // Ends the open take `id` under `name`, telling where it went when that is
  // not the download folder under that name; the path it is at.
  std::filesystem::path finish(const std::string& id, std::string_view name);
  void tell(const std::string& text);

  std::function<std::vector<std::filesystem::path>()> places_;
  std::function<void(const std::string&)> tell_;
  std::vector<std::string> untold_;  // said before anyone listened
  std::map<std::string, TakeFile> open_;
  std::map<std::string, std::string> startedElsewhere_;  // id → why not in the first place
  EngineFeed feed_;
  std::map<std::string, std::uint32_t> engineFed_;  // open takes the engine feeds: their rate
  std::set<std::string> engineTakes_;               // open takes the engine fed, refused or not
  unsigned lastId_ = 0;
};

}  // namespace vornix
