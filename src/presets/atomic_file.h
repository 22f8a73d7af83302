// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small files read whole and written whole or not at all.
//
// A write goes to a fresh temporary file beside the target, is flushed to the
// disk, and then renamed over the target; the directory is flushed last. A
// crash at any point leaves the old file or the new one, never a mix, and at
// worst a temporary file that later writes ignore.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vornix {

struct ReadOutcome {
  enum class Kind { kRead, kMissing, kFailed };
  Kind kind = Kind::kMissing;
  std::string text;   // the contents, for kRead
  std::string error;  // what went wrong, for kFailed
};

// Reads `path` whole, never waiting on another process: anything but a
// regular file (a FIFO, a device, a folder) fails with "it is not a regular
// file", and a file larger than `limit` bytes fails too.
ReadOutcome readSmallFile(const std::string& path, std::size_t limit);

// Writes `text` to `path` atomically, making the directory when missing.
// Returns nothing on success, else what went wrong.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view text);

// The prefix of the temporary files `writeFileAtomically` makes for `path`.
std::string temporaryPrefix(const std::string& path);

}  // namespace vornix
