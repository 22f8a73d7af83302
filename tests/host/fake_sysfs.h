// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A throwaway sysfs tree for the accelerometer tests: devices are directories
// of attribute files under a fresh temporary root, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace vornix::testing {

class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "iio-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~FakeSysfs() { std::filesystem::remove_all(root_); }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  const std::filesystem::path& root() const { return root_; }

  void device(const std::string& name, const std::map<std::string, std::string>& attributes) {
    std::filesystem::create_directories(root_ / name);
    for (const auto& [attribute, text] : attributes) write(name, attribute, text);
  }
  void write(const std::string& name, const std::string& attribute, const std::string& text) {
    std::ofstream(root_ / name / attribute, std::ios::binary) << text;
  }
  void remove(const std::string& name, const std::string& attribute) {
    std::filesystem::remove(root_ / name / attribute);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace vornix::testing
