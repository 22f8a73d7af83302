// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names and places of preset files: "<name>.vornix", kept by default in
// $XDG_DATA_HOME/vornix/presets (by default ~/.local/share/vornix/presets).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vornix {

inline constexpr std::string_view kPresetExtension = ".vornix";
// The largest preset file opened (a preset with a recorded motion is a few KiB).
inline constexpr std::size_t kMaxPresetBytes = 1024 * 1024;

// The default folder of presets under `dataDirectory` (the XDG data home).
std::string presetDirectory(std::string_view dataDirectory);

// `path`, ending in ".vornix" (added unless it ends so already, in any case).
std::string withPresetExtension(std::string_view path);

// Where a preset the save dialog returned as `chosen` is written (`chosen`
// with the extension), and whether the player must first be asked to replace
// the file there: the dialog asked already when `chosen` names that file, but
// not when the extension was added to the name it asked about.
struct PresetSaveTarget {
  std::string path;
  bool askToReplace = false;
};
PresetSaveTarget presetSaveTarget(std::string_view chosen,
                                  const std::function<bool(const std::string&)>& exists);

// The preset's name as the player sees it: the file name without ".vornix".
std::string presetName(std::string_view path);

}  // namespace vornix
