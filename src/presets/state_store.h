// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the instrument's last settings are kept between runs, and the page's
// requests for them on the app-local origin.
//
// The page serialises and checks the settings; the host only stores the text
// it is given, whole (see atomic_file.h), in one file:
// $XDG_STATE_HOME/vornix/state.json, by default ~/.local/state/vornix. A file
// the page cannot use is renamed aside, "state.json.bad-<UTC time>", so that
// it can be looked at and the next save starts afresh.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "origin/local_origin.h"
#include "presets/atomic_file.h"

namespace vornix {

// The largest settings text kept or read back (a few KiB in practice).
inline constexpr std::size_t kMaxSettingsBytes = 256 * 1024;

class StateStore {
 public:
  explicit StateStore(std::string file) : file_(std::move(file)) {}

  // $XDG_STATE_HOME/vornix/state.json (GLib's user state directory).
  static std::string defaultFile();

  const std::string& file() const { return file_; }

  // The stored text; temporary files a crash left beside it are removed.
  // Where a file stands in the way of its folder nothing can be kept there:
  // that is no bad settings file, and reads as none kept (writing tells).
  ReadOutcome load() const;
  // Replaces the stored text atomically; nothing on success, else the error.
  std::optional<std::string> save(std::string_view text) const;

  struct SetAside {
    bool ok = false;
    std::string text;  // the new path, or what went wrong
  };
  // Renames the stored file to "<file>.bad-YYYYMMDD-HHMMSS" (UTC at `now`),
  // with "-2", "-3"... when that name is taken.
  SetAside setAside(std::time_t now) const;

 private:
  std::string file_;
};

// What the player is told about keeping the settings: a write that fails is
// told once, with the reason (which names the path); told again when a later
// write fails for another reason, or works again.
class KeepReport {
 public:
  struct Notice {
    bool failed = false;
    std::string text;
  };
  // The outcome of one write to `file`: nothing when it worked, else why
  // not. What to tell now, if anything.
  std::optional<Notice> record(const std::string& file, const std::optional<std::string>& failure);

 private:
  std::optional<std::string> told_;  // the failure told last; none while writes work
};

// The page's requests under "/settings/":
//   GET  /settings/state            200 with the text, 404 when none is kept,
//                                   422 with the reason when it cannot be read
//   PUT  /settings/state            stores the body; 200, or 500 with the reason
//   POST /settings/state/set-aside  200 with the new path, or 500 with the reason
// Anything else under the prefix is 404 (unknown path) or 405 (wrong method).
inline constexpr std::string_view kSettingsPrefix = "/settings/";
Response handleSettingsRequest(const OriginRequest& request, const StateStore& store,
                               std::time_t now);

}  // namespace vornix
