#pragma once
// Names and places of preset files: "<name>.vornix", kept by default in
// $XDG_DATA_HOME/vornix/presets (by default ~/.local/share/vornix/presets).

#include <cstddef>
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

// The preset's name as the player sees it: the file name without ".vornix".
std::string presetName(std::string_view path);

}  // namespace vornix
