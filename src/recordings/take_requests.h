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
//   /takes/<id>/append   body: interleaved little-endian float frames → 200;
//                        507 with the reason when the disk refused them (the
//                        take then keeps what was written and accepts no more)
//   /takes/<id>/finish   body: the file name wanted → 200, the path it went to

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "origin/local_origin.h"
#include "recordings/take_file.h"

namespace vornix {

inline constexpr std::string_view kTakesPrefix = "/takes/";

// The file name of a take ended at `when`: "Quenmar_recording_", the UTC time
// as ISO 8601 with milliseconds in which ":" and "." became "-", ".wav".
std::string takeFileName(std::chrono::system_clock::time_point when);

class TakeRequests {
 public:
  // Takes are written into the directory `directory()` names when each starts.
  explicit TakeRequests(std::function<std::filesystem::path()> directory);

  // Answers one request below kTakesPrefix; `now` names unfinished files.
  Response answer(const OriginRequest& request, std::chrono::system_clock::time_point now);

  // Ends every take still open, each named for `now`; where they went.
  std::vector<std::filesystem::path> endAll(std::chrono::system_clock::time_point now);

  bool recording() const { return !open_.empty(); }

 private:
  std::function<std::filesystem::path()> directory_;
  std::map<std::string, TakeFile> open_;
  unsigned lastId_ = 0;
};

}  // namespace vornix
