// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads an accelerometer through the Linux IIO subsystem's sysfs interface.
//
// A device qualifies when it offers all three acceleration channels, each
// either processed (`in_accel_<axis>_input`, already in m/s²) or raw
// (`in_accel_<axis>_raw`, converted as (raw + offset) × scale with the
// per-axis `in_accel_<axis>_scale`/`_offset` or the shared
// `in_accel_scale`/`in_accel_offset`; a missing scale counts as 1 and a
// missing offset as 0). Readings include gravity and are in the device's own
// axes. Only these attributes are ever opened.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornix {

/** Acceleration including gravity, m/s², along the device's x, y and z axes. */
struct Acceleration {
  double x = 0;
  double y = 0;
  double z = 0;
};

/** Parses one sysfs number: optional sign, digits, optional fraction, one optional trailing
 * newline, nothing else; the result must be finite. */
std::optional<double> parseSysfsNumber(std::string_view text);

class Accelerometer {
 public:
  static constexpr const char* kDefaultRoot = "/sys/bus/iio/devices";

  /** The first device under `root` (in index order, `iio:device0` first) with all three
   * acceleration channels, or nothing. */
  static std::optional<Accelerometer> find(const std::filesystem::path& root = kDefaultRoot);

  /** One reading; nothing when an attribute has vanished or holds no valid number. */
  std::optional<Acceleration> read() const;

  const std::filesystem::path& device() const { return device_; }

 private:
  struct Channel {
    std::filesystem::path value;   // `_input` or `_raw`
    std::filesystem::path scale;   // empty: none (raw only)
    std::filesystem::path offset;  // empty: none (raw only)
    bool processed = false;
  };

  std::filesystem::path device_;
  std::array<Channel, 3> channels_;
};

}  // namespace vornix
