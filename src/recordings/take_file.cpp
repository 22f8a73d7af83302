// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordings/take_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "downloads/downloads.h"

namespace vornix {
namespace {

constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
constexpr std::uint16_t kBytesPerSample = 4;
// The most sample bytes a RIFF file's 32-bit sizes can describe.
constexpr std::uint64_t kMaxDataBytes = 0xffffffffULL - (kTakeHeaderBytes - 8);
constexpr unsigned kMaxNameAttempts = 1000;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Writes all of `bytes` at `offset`; false with errno set when it cannot.
bool writeAt(int fd, const void* bytes, std::size_t size, off_t offset) {
  const auto* cursor = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t wrote = ::pwrite(fd, cursor, size, offset);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wrote == 0) {
      errno = EIO;
      return false;
    }
    cursor += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += wrote;
  }
  return true;
}

}  // namespace

std::string takeHeader(std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames) {
  const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * kBytesPerSample);
  const auto dataBytes = static_cast<std::uint32_t>(frames * blockAlign);
  std::string out;
  out.reserve(kTakeHeaderBytes);
  out += "RIFF";
  put32(out, static_cast<std::uint32_t>(kTakeHeaderBytes - 8 + dataBytes));
  out += "WAVE";
  out += "fmt ";
  put32(out, 18);
  put16(out, kWaveFormatIeeeFloat);
  put16(out, channels);
  put32(out, sampleRate);
  put32(out, sampleRate * blockAlign);
  put16(out, blockAlign);
  put16(out, kBytesPerSample * 8);
  put16(out, 0);
  out += "fact";
  put32(out, 4);
  put32(out, static_cast<std::uint32_t>(frames));
  out += "data";
  put32(out, dataBytes);
  return out;
}

std::optional<TakeFile> TakeFile::create(const std::filesystem::path& directory,
                                         std::string_view name, std::uint32_t sampleRate,
                                         std::uint16_t channels, std::string* problem) {
  auto path = reserveDownloadFile(directory, std::string(name) + ".part", problem);
  if (!path) return std::nullopt;
  const int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (problem) *problem = "cannot open " + path->string() + ": " + std::strerror(errno);
    ::unlink(path->c_str());
    return std::nullopt;
  }
  TakeFile file(fd, std::move(*path), sampleRate, channels);
  if (!file.writeHeader()) {
    if (problem) *problem = std::strerror(errno);
    file.close();
    ::unlink(file.path_.c_str());
    return std::nullopt;
  }
  return file;
}

TakeFile::TakeFile(int fd, std::filesystem::path path, std::uint32_t sampleRate,
                   std::uint16_t channels)
    : fd_(fd), path_(std::move(path)), sampleRate_(sampleRate), channels_(channels) {}

TakeFile::TakeFile(TakeFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      sampleRate_(other.sampleRate_),
      channels_(other.channels_),
      frames_(other.frames_),
      failure_(std::move(other.failure_)) {}

TakeFile& TakeFile::operator=(TakeFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    sampleRate_ = other.sampleRate_;
    channels_ = other.channels_;
    frames_ = other.frames_;
    failure_ = std::move(other.failure_);
  }
  return *this;
}

TakeFile::~TakeFile() { close(); }

void TakeFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TakeFile::writeHeader() {
  const std::string header = takeHeader(sampleRate_, channels_, frames_);
  return writeAt(fd_, header.data(), header.size(), 0);
}

bool TakeFile::append(std::span<const std::uint8_t> bytes, std::string* problem) {
  const auto fail = [&](std::string reason) {
    failure_ = std::move(reason);
    if (problem) *problem = failure_;
    return false;
  };
  if (!failure_.empty() || fd_ < 0) {
    if (problem) *problem = failure_.empty() ? "the take has ended" : failure_;
    return false;
  }
  if (bytes.size() % frameBytes() != 0) {
    if (problem)
      *problem = "a block of " + std::to_string(bytes.size()) + " bytes is not whole frames";
    return false;
  }
  const std::uint64_t written = frames_ * frameBytes();
  if (written + bytes.size() > kMaxDataBytes) {
    return fail("the take reached the largest size a WAV file can hold");
  }
  const auto end = static_cast<off_t>(kTakeHeaderBytes + written);
  if (!writeAt(fd_, bytes.data(), bytes.size(), end)) {
    std::string reason = std::strerror(errno);
    // Keep what was written whole: a partly written block is cut off, so
    // the file and its header agree.
    if (::ftruncate(fd_, end) != 0) { /* the header below still bounds the samples */
    }
    writeHeader();
    return fail(std::move(reason));
  }
  frames_ += bytes.size() / frameBytes();
  if (!writeHeader()) return fail(std::strerror(errno));
  return true;
}

std::filesystem::path TakeFile::finish(std::string_view finalName) {
  if (fd_ >= 0) writeHeader();
  close();
  const std::filesystem::path directory = path_.parent_path();
  const std::string name = safeDownloadName(finalName);
  for (unsigned n = 0; n < kMaxNameAttempts; ++n) {
    const std::filesystem::path target = directory / numberedName(name, n);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      path_ = target;
      return path_;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return path_;
    // A file system without no-replace renames: reserve the name, then
    // replace the empty file reserved.
    const auto reserved = reserveDownloadFile(directory, name);
    if (reserved && std::rename(path_.c_str(), reserved->c_str()) == 0) path_ = *reserved;
    return path_;
  }
  return path_;
}

}  // namespace vornix
