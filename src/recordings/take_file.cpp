// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordings/take_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "downloads/downloads.h"

namespace vornix {
namespace {

constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
// frameBytes() in take_file.h uses a literal 4 for the same size; the two must change together.
constexpr std::uint16_t kBytesPerSample = 4;
// The most sample bytes a RIFF file's 32-bit sizes can describe.
constexpr std::uint64_t kMaxDataBytes = 0xffffffffULL - (kTakeHeaderBytes - 8);
constexpr unsigned kMaxNameAttempts = 1000;

// RIFF numbers are little-endian, so the low byte goes first: 0x1234 is stored as 34 12, whatever
// the machine's own order.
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
      // A signal arrived before anything was written; the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (wrote == 0) {
      // A write of zero bytes sets no errno, yet callers build their message from it.
      errno = EIO;
      return false;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    cursor += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += wrote;
  }
  return true;
}

std::uint16_t get16(const char* at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) |
                                    (static_cast<unsigned char>(at[1]) << 8));
}

std::uint32_t get32(const char* at) {
  return static_cast<std::uint32_t>(get16(at)) | (static_cast<std::uint32_t>(get16(at + 2)) << 16);
}

// Reads all of `size` bytes at `offset`; false when the file holds fewer.
bool readAt(int fd, void* bytes, std::size_t size, off_t offset) {
  auto* cursor = static_cast<char*>(bytes);
  while (size > 0) {
    const ssize_t got = ::pread(fd, cursor, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    cursor += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// Renames the file at `from` into `directory` as `name`, or as the first of
// "name (1)", "name (2)", … that is free, never replacing a file.
std::optional<std::filesystem::path> renameNoReplace(const std::filesystem::path& from,
                                                     const std::filesystem::path& directory,
                                                     const std::string& name, std::string* why) {
  for (unsigned n = 0; n < kMaxNameAttempts; ++n) {
    const std::filesystem::path target = directory / numberedName(name, n);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) {
      *why = directory.string() + " could not take it: " + std::strerror(errno);
      return std::nullopt;
    }
    // A file system without no-replace renames: reserve the name, then
    // replace the empty file reserved.
    const auto reserved = reserveDownloadFile(directory, name, why);
    if (!reserved) return std::nullopt;
    if (std::rename(from.c_str(), reserved->c_str()) == 0) return reserved;
    *why = directory.string() + " could not take it: " + std::strerror(errno);
    ::unlink(reserved->c_str());
    return std::nullopt;
  }
  *why = "no free name for " + name + " in " + directory.string();
  return std::nullopt;
}

}  // namespace

// For 100 frames of 2 channels at 48000 Hz, a frame is 8 bytes, the data 800 bytes, the rate
// 384000 bytes a second and the RIFF size 850: the 50 header bytes after the size field, plus the
// data. The 32-bit casts keep their value because append() refuses to go past kMaxDataBytes.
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
  // The length of the format extension: none follows, but the 18-byte form of "fmt " includes this
  // field.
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
  // Held while the take is recorded: a program starting meanwhile leaves
  // this file alone rather than finishing it as a left-over.
  ::flock(fd, LOCK_EX | LOCK_NB);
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

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
TakeFile::TakeFile(TakeFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      sampleRate_(other.sampleRate_),
      channels_(other.channels_),
      frames_(other.frames_),
      failure_(std::move(other.failure_)) {}

TakeFile& TakeFile::operator=(TakeFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten unclosed.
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
  // Makes a second call harmless: the destructor runs after finish() and must not close a number
  // the system may have given to another file.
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
  // Refused without setting failure_, so the take goes on and the next whole block is accepted.
  if (bytes.size() % frameBytes() != 0) {
    if (problem)
      *problem = "a block of " + std::to_string(bytes.size()) + " bytes is not whole frames";
    return false;
  }
  const std::uint64_t written = frames_ * frameBytes();
  if (written + bytes.size() > kMaxDataBytes) {
    return fail("the take reached the largest size a WAV file can hold");
  }
  // With 100 stereo frames written, the next block starts at 58 + 800 = 858.
  const auto end = static_cast<off_t>(kTakeHeaderBytes + written);
  if (!writeAt(fd_, bytes.data(), bytes.size(), end)) {
    // Saved first, because the truncation and the header write below may replace errno.
    std::string reason = std::strerror(errno);
    // Keep what was written whole: a partly written block is cut off, so
    // the file and its header agree.
    if (::ftruncate(fd_, end) != 0) { /* the header below still bounds the samples */
    }
    writeHeader();
    return fail(std::move(reason));
  }
  // Counted after the samples are written and before the header is, so the header does not claim
  // samples that are still to come.
  frames_ += bytes.size() / frameBytes();
  if (!writeHeader()) return fail(std::strerror(errno));
  return true;
}

bool TakeFile::stillAtPath() const {
  struct stat open {
  }, named{};
  return fd_ >= 0 && ::fstat(fd_, &open) == 0 && open.st_nlink > 0 &&
         ::lstat(path_.c_str(), &named) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

bool TakeFile::copyTo(const std::filesystem::path& target, std::string* why) const {
  const int out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (out < 0) {
    *why = "cannot open " + target.string() + ": " + std::strerror(errno);
    return false;
  }
  const std::uint64_t total = kTakeHeaderBytes + frames_ * frameBytes();
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < total;) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - done));
    ok = readAt(fd_, buffer.data(), size, static_cast<off_t>(done)) &&
         writeAt(out, buffer.data(), size, static_cast<off_t>(done));
    done += size;
  }
  ok = ok && ::fsync(out) == 0;
  if (!ok) *why = "cannot write " + target.string() + ": " + std::strerror(errno);
  ::close(out);
  return ok;
}

TakeFile::Finished TakeFile::finish(std::string_view finalName,
                                    const std::vector<std::filesystem::path>& elsewhere) {
  if (fd_ < 0) return {path_, {}, false};
  writeHeader();
  const std::filesystem::path directory = path_.parent_path();
  const std::string name = safeDownloadName(finalName);
  std::string why;
  const bool named = stillAtPath();
  if (named) {
    if (const auto renamed = renameNoReplace(path_, directory, name, &why)) {
      path_ = *renamed;
      close();
      return {path_, {}, false};
    }
  } else {
    why = std::filesystem::is_directory(directory)
              ? "its unfinished file was gone from " + directory.string()
              : "its folder " + directory.string() + " was gone";
  }
  // The samples live on in the open file: they are written out again, first
  // to the take's own folder (made again when it went), then elsewhere.
  std::vector<std::filesystem::path> places{directory};
  for (const auto& place : elsewhere)
    if (place != directory) places.push_back(place);
  for (const auto& place : places) {
    std::error_code ignored;
    const bool made = !std::filesystem::exists(place, ignored) &&
                      std::filesystem::create_directories(place, ignored);
    // Written out under an unfinished name first, so that the final name
    // only ever shows the whole take.
    std::string problem;
    const auto staging = reserveDownloadFile(place, name + ".part", &problem);
    if (!staging) continue;
    if (!copyTo(*staging, &problem)) {
      ::unlink(staging->c_str());
      continue;
    }
    const auto target = renameNoReplace(*staging, place, name, &problem);
    if (!target) {
      ::unlink(staging->c_str());
      continue;
    }
    if (named) ::unlink(path_.c_str());
    path_ = *target;
    close();
    return {path_, made ? why + "; it was made again" : why, false};
  }
  close();
  return {path_, why, !named};
}

std::optional<std::filesystem::path> TakeFile::finishLeftover(const std::filesystem::path& part,
                                                              std::string* problem) {
  const std::string file = part.filename().string();
  if (!file.ends_with(".part")) return std::nullopt;
  // Not blocking on a special file, and never following a link.
  const int fd = ::open(part.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (problem) *problem = "cannot open " + part.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  char header[kTakeHeaderBytes];
  // Locked: a running program records it.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      !readAt(fd, header, sizeof header, 0)) {
    ::close(fd);
    return std::nullopt;
  }
  const std::uint16_t channels = get16(header + 22);
  const std::uint32_t rate = get32(header + 24);
  const bool ours =
      std::string_view(header, 4) == "RIFF" && std::string_view(header + 8, 8) == "WAVEfmt " &&
      get32(header + 16) == 18 && get16(header + 20) == kWaveFormatIeeeFloat && channels >= 1 &&
      channels <= 32 && rate >= 1 && get16(header + 34) == kBytesPerSample * 8 &&
      std::string_view(header + 38, 4) == "fact" && std::string_view(header + 50, 4) == "data";
  if (!ours) {
    ::close(fd);
    return std::nullopt;
  }
  TakeFile take(fd, part, rate, channels);
  const std::uint64_t bytes = static_cast<std::uint64_t>(info.st_size) - kTakeHeaderBytes;
  take.frames_ = std::min(bytes, kMaxDataBytes) / take.frameBytes();
  // A block cut short by the end is cut off, so that the file and its
  // header agree.
  if (::ftruncate(fd, static_cast<off_t>(kTakeHeaderBytes + take.frames_ * take.frameBytes())) !=
      0) {
    if (problem) *problem = "cannot finish " + part.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const auto done = take.finish(file.substr(0, file.size() - 5));
  if (done.path == part) {
    if (problem) *problem = done.detour;
    return std::nullopt;
  }
  return done.path;
}

}  // namespace vornix
