// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the accelerometer's sysfs attribute parsing with arbitrary text:
// the number parser itself, and a whole reading from a throwaway device whose
// attribute files hold the input, through to the script that hands the
// reading to the page.
//
// Input layout: byte 0 says which attributes exist (bit per attribute) and
// whether the x axis is processed; the rest is split at '|' into the texts of
// the attributes in the order of kAttributes.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "motion/iio_reader.h"
#include "motion/motion_feed.h"

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* kAttributes[] = {
    "in_accel_y_raw", "in_accel_z_raw",  "in_accel_y_scale", "in_accel_z_offset",
    "in_accel_scale", "in_accel_offset", "in_accel_x_raw",   "in_accel_x_scale",
};

// Whatever the parser accepts is a plain decimal that the C library reads as
// the same finite number.
void checkNumber(std::string_view text) {
  const auto value = vornix::parseSysfsNumber(text);
  if (!value) return;
  check(std::isfinite(*value));
  std::string plain(text);
  if (!plain.empty() && plain.back() == '\n') plain.pop_back();
  check(!plain.empty());
  for (const char c : plain) check(std::strchr("0123456789.-+eE", c) != nullptr && c != '\0');
  check(std::strtod(plain.c_str(), nullptr) == *value);
}

const fs::path& deviceRoot() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-iio-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    fs::create_directories(fs::path(pattern) / "iio:device0");
    std::atexit([] { fs::remove_all(deviceRoot()); });
    return fs::path(pattern);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::uint8_t layout = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> texts;
  for (std::size_t at = 0;;) {
    const std::size_t bar = rest.find('|', at);
    texts.push_back(
        rest.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  for (const auto text : texts) checkNumber(text);

  // A device with the chosen attributes; x and y raw are always present, x
  // is processed (`in_accel_x_input`) when the top bit is set.
  const fs::path device = deviceRoot() / "iio:device0";
  for (const auto& entry : fs::directory_iterator(device)) fs::remove(entry.path());
  std::size_t next = 0;
  for (std::size_t i = 0; i < std::size(kAttributes); ++i) {
    if (i >= 2 && !(layout & (1u << (i - 2)))) continue;
    std::string name = kAttributes[i];
    if (name == "in_accel_x_raw" && (layout & 0x80)) name = "in_accel_x_input";
    const std::string_view text = next < texts.size() ? texts[next++] : std::string_view("0");
    std::ofstream(device / name, std::ios::binary) << text;
  }

  const auto accelerometer = vornix::Accelerometer::find(deviceRoot());
  if (!accelerometer) return 0;
  const auto reading = accelerometer->read();
  if (!reading) return 0;
  check(std::isfinite(reading->x) && std::isfinite(reading->y) && std::isfinite(reading->z));
  // The page gets plain numbers: no "inf" or "nan" identifiers in the script.
  const std::string script = vornix::deviceMotionDispatchScript(*reading, 16);
  check(script.find("inf") == std::string::npos && script.find("nan") == std::string::npos);
  return 0;
}
