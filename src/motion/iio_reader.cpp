// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/iio_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace vornix {
namespace fs = std::filesystem;

namespace {

// Sysfs numbers are a few dozen characters at most; anything longer is not one.
constexpr std::size_t kMaxAttributeLength = 64;

constexpr std::array<const char*, 3> kAxes = {"x", "y", "z"};

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The index N of a directory entry named "iio:deviceN", or nothing.
std::optional<unsigned long> deviceIndex(const std::string& name) {
  constexpr std::string_view prefix = "iio:device";
  // A bare "iio:device" is turned away here, so at least one character is left to parse.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  unsigned long index = 0;
  const auto [end, error] = std::from_chars(first, last, index);
  // Trailing text such as "iio:device3x" and an index too large for unsigned long are both
  // refused.
  if (error != std::errc() || end != last) return {};
  return index;
}

std::optional<double> readNumber(const fs::path& path) {
  // Opened without blocking and read only when it is a regular file (as
  // sysfs attributes are): a FIFO or a device in its place must not hold up
  // the main thread.
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) ::close(fd);
    }
  } const file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  const int fd = file.fd;
  if (fd < 0) return {};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::array<char, kMaxAttributeLength + 1> buffer{};
  std::size_t length = 0;
  while (length < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (length > kMaxAttributeLength) return {};
  return parseSysfsNumber(std::string_view(buffer.data(), length));
}

}  // namespace

std::optional<double> parseSysfsNumber(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return {};
  // from_chars takes no leading '+', no whitespace and no hexadecimal prefix
  // here; it does take "inf" and "nan", which the finiteness check rejects.
  const char first = text.front();
  // "-inf" gets past this test and falls to the finiteness check below.
  if (!(first == '-' || first == '.' || (first >= '0' && first <= '9'))) return {};
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return {};
  return value;
}

std::optional<Accelerometer> Accelerometer::find(const fs::path& root) {
  std::vector<std::pair<unsigned long, fs::path>> devices;
  std::error_code error;
  // A missing root sets the error and skips the loop; an error midway ends it, and the devices
  // gathered so far are still tried.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (const auto index = deviceIndex(it->path().filename().string())) {
      devices.emplace_back(*index, it->path());
    }
  }
  // Directory order is unspecified. Comparing numbers puts device 2 before device 10, which
  // comparing names would not.
  std::sort(devices.begin(), devices.end());

  for (const auto& [index, device] : devices) {
    Accelerometer found;
    found.device_ = device;
    bool complete = true;
    for (std::size_t axis = 0; axis < kAxes.size() && complete; ++axis) {
      const std::string channel = std::string("in_accel_") + kAxes[axis];
      Channel& c = found.channels_[axis];
      if (isRegularFile(device / (channel + "_input"))) {
        c.value = device / (channel + "_input");
        c.processed = true;
      } else if (isRegularFile(device / (channel + "_raw"))) {
        c.value = device / (channel + "_raw");
        // The axis's own file comes first, and the break keeps the shared one from replacing it.
        for (const auto& name : {channel + "_scale", std::string("in_accel_scale")}) {
          if (isRegularFile(device / name)) {
            c.scale = device / name;
            break;
          }
        }
        for (const auto& name : {channel + "_offset", std::string("in_accel_offset")}) {
          if (isRegularFile(device / name)) {
            c.offset = device / name;
            break;
          }
        }
      } else {
        complete = false;
      }
    }
    if (complete) return found;
  }
  return {};
}

std::optional<Acceleration> Accelerometer::read() const {
  std::array<double, 3> values{};
  for (std::size_t axis = 0; axis < channels_.size(); ++axis) {
    const Channel& c = channels_[axis];
    const auto value = readNumber(c.value);
    if (!value) return {};
    if (c.processed) {
      values[axis] = *value;
      continue;
    }
    double scale = 1;
    double offset = 0;
    if (!c.scale.empty()) {
      const auto read = readNumber(c.scale);
      // A scale file that find saw but that can't be read now must not count as 1: raw counts
      // would pass for m/s².
      if (!read) return {};
      scale = *read;
    }
    if (!c.offset.empty()) {
      const auto read = readNumber(c.offset);
      if (!read) return {};
      offset = *read;
    }
    // The offset is in raw units, so it is added before scaling: raw 100, offset 20, scale 0.01
    // gives 1.2.
    values[axis] = (*value + offset) * scale;
    if (!std::isfinite(values[axis])) return {};
  }
  return Acceleration{values[0], values[1], values[2]};
}

}  // namespace vornix
