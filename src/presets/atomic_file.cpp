// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/atomic_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vornix {
namespace {

// Reads `errno`, so call it directly after the call that failed.
std::string systemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Closes a file descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the close's own failure (a late write error).
  bool close() {
    // Given up before closing, so the destructor does not close the same number again, even when
    // this close fails.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// "/x/a" gives "/x", "/a" gives "/", and a bare "a" gives ".".
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the text: if 4 of 10 bytes go out, the next pass sends the
    // other 6.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

ReadOutcome readSmallFile(const std::string& path, std::size_t limit) {
  // Opened without blocking: opening a FIFO (or a device) for reading would
  // otherwise wait for a writer for good. What is not a regular file is
  // refused before anything is read from it.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ENOENT) return {ReadOutcome::Kind::kMissing, {}, {}};
    return {ReadOutcome::Kind::kFailed, {}, std::strerror(errno)};
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return {ReadOutcome::Kind::kFailed, {}, std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return {ReadOutcome::Kind::kFailed, {}, "it is not a regular file"};
  std::string text;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return {ReadOutcome::Kind::kFailed, {}, std::strerror(errno)};
    }
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    if (text.size() > limit) {
      return {ReadOutcome::Kind::kFailed,
              {},
              "it is larger than " + std::to_string(limit / 1024) + " KiB"};
    }
  }
  return {ReadOutcome::Kind::kRead, std::move(text), {}};
}

std::string temporaryPrefix(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "/x/a" gives "/x/.a.tmp-". Staying in the target's folder matters because a rename cannot
  // cross file systems.
  return directoryOf(path) + "/." + name + ".tmp-";
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view text) {
  const std::string directory = directoryOf(path);
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    return systemError("cannot make the folder", directory);
  }
  std::string temporary = temporaryPrefix(path) + "XXXXXX";
  // Replaces the six X's in `temporary` itself, which from here on holds the real name.
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return systemError("cannot write in", directory);
  // The new file takes the old one's place only once it is complete.
  const bool complete = ::fchmod(file.get(), 0600) == 0 && writeAll(file.get(), text) &&
                        ::fsync(file.get()) == 0 && file.close();
  // The steps stop at the first failure, so an incomplete file is never renamed over the target.
  if (!complete || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // Built before the temporary file is removed, since that call may change `errno`.
    auto error = systemError("cannot write", path);
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with the directory.
  const Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is not checked: the new file is already in place, so the write counts as done.
  if (folder.get() >= 0) ::fsync(folder.get());
  return std::nullopt;
}

}  // namespace vornix
