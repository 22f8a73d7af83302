// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The AppContext: the build-time record of everything the application is —
// identity, package information, the window, the default window icon and
// the asset table. Built once on the context thread, then moved into the
// window shell; never changed afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "origin/asset_table.h"

namespace vornix {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string preRelease;  // after "-", empty when absent
  std::string build;       // after "+", empty when absent

  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" strictly (no leading zeros, no
// empty identifiers); nothing when the text is not a semantic version.
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text);

struct Identity {
  std::string productName;  // also the window title and the application menu's title
  std::string version;      // as written; parsed into PackageInfo::version
  std::string identifier;   // reverse-domain form, used for the desktop entry and icons
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
};

struct WindowSettings {
  std::string label;
  std::string title;
  std::string document;  // path on the app-local origin
  int width = 0;         // logical pixels
  int height = 0;        // logical pixels
  bool resizable = true;
  bool focused = true;
  bool developerTools = false;
};

// The default window icon: 8-bit RGBA, rows top to bottom, not premultiplied.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  Identity identity;
  PackageInfo package;
  WindowSettings window;
  WindowIcon icon;
  AssetTable assets;
};

// Builds the context from the data compiled into the program. Throws
// std::runtime_error when that data is unusable.
AppContext buildAppContext();

}  // namespace vornix
