// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One take's file while it is recorded: a WAV file of 32-bit float samples in
// the download directory, under a name that shows it is unfinished
// ("….wav.part"), written as the samples arrive. Its header always describes
// the samples written so far, so the file is a valid WAV at every moment (a
// crash of anything loses at most the block in flight). Finishing gives it its
// final name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

  // Ends the take: the file goes to `finalName` (made safe, numbered where
  // taken) in its directory and is closed. The path it went to; where it
  // cannot be renamed it stays under its unfinished name, which is returned.
  std::filesystem::path finish(std::string_view finalName);

  std::uint64_t frames() const { return frames_; }
  std::size_t frameBytes() const { return std::size_t{channels_} * 4; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& failure() const { return failure_; }

 private:
  TakeFile(int fd, std::filesystem::path path, std::uint32_t sampleRate, std::uint16_t channels);
  bool writeHeader();
  void close();

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint32_t sampleRate_ = 0;
  std::uint16_t channels_ = 0;
  std::uint64_t frames_ = 0;
  std::string failure_;  // why writing stopped; empty while it goes on
};

}  // namespace vornix
