// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One take's file while it is recorded: a WAV file of 32-bit float samples in
// the download directory, under a name that shows it is unfinished
// ("….wav.part"), written as the samples arrive, and locked (flock) while a
// program records it. Its header always describes
// the samples written so far, so the file is a valid WAV at every moment (a
// crash of anything loses at most the block in flight). Finishing gives it its
// final name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornix {

// The header's size: RIFF, "fmt " (18 bytes, IEEE float), "fact", "data".
inline constexpr std::size_t kTakeHeaderBytes = 12 + (8 + 18) + (8 + 4) + 8;

// The header of a float WAV file of `frames` frames of `channels` channels.
std::string takeHeader(std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames);

class TakeFile {
 public:
  // Creates "<name>.part" in `directory` (numbered where taken; never
  // replacing a file) holding a header of no samples. Nothing when it cannot
  // be created; `problem` then says why.
  static std::optional<TakeFile> create(const std::filesystem::path& directory,
                                        std::string_view name, std::uint32_t sampleRate,
                                        std::uint16_t channels, std::string* problem);

  TakeFile(TakeFile&& other) noexcept;
  TakeFile& operator=(TakeFile&& other) noexcept;
  TakeFile(const TakeFile&) = delete;
  TakeFile& operator=(const TakeFile&) = delete;
  ~TakeFile();

  // Appends interleaved little-endian float frames. On a write that fails
  // (a full disk, a removed drive) the file is cut back to the frames
  // written whole and its header set to them; false then, with the system's
  // reason ("No space left on device") in `problem`. Later appends are
  // refused with the same reason.
  bool append(std::span<const std::uint8_t> bytes, std::string* problem);

  // How a take ended up: `path` is where it is; `detour` says why that is
  // not its own folder under the final name ("" when it is); `lost` when it
  // is nowhere (its file gone, and no place took a copy).
  struct Finished {
    std::filesystem::path path;
    std::string detour;
    bool lost = false;
  };

  // Ends the take: the file goes to `finalName` (made safe, numbered where
  // taken) in its directory and is closed. When that folder is gone (the
  // file with it: the samples live on in the open file) or cannot take the
  // final name, the take is written under that name to the folder made
  // again, else to the first of `elsewhere` that takes it. Where nothing
  // works it stays under its unfinished name, if it still has one.
  Finished finish(std::string_view finalName,
                  const std::vector<std::filesystem::path>& elsewhere = {});

  // Finishes "<name>.part" at `part`, a take an earlier run could not end
  // (killed, a power cut): its header is set to the whole frames it holds
  // and it gets its final name "<name>" (numbered where taken; nothing is
  // replaced). Nothing when it is no such take, when a running program is
  // still recording it, or when it cannot be finished (`problem` says why).
  static std::optional<std::filesystem::path> finishLeftover(const std::filesystem::path& part,
                                                             std::string* problem);

  std::uint64_t frames() const { return frames_; }
  std::size_t frameBytes() const { return std::size_t{channels_} * 4; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& failure() const { return failure_; }

 private:
  TakeFile(int fd, std::filesystem::path path, std::uint32_t sampleRate, std::uint16_t channels);
  bool writeHeader();
  void close();
  bool stillAtPath() const;  // the open file is still the one at path_
  bool copyTo(const std::filesystem::path& target, std::string* why) const;

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint32_t sampleRate_ = 0;
  std::uint16_t channels_ = 0;
  std::uint64_t frames_ = 0;
  std::string failure_;  // why writing stopped; empty while it goes on
};

}  // namespace vornix
