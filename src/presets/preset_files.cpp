// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/preset_files.h"

#include <algorithm>
#include <cctype>

namespace vornix {
namespace {

// Letter case is ignored by lowering the name's side only, so kPresetExtension must stay lower
// case. A file called just ".vornix" has no name before the extension and counts as lacking it.
bool endsWithExtension(std::string_view name) {
  if (name.size() <= kPresetExtension.size()) return false;
  const auto tail = name.substr(name.size() - kPresetExtension.size());
  return std::equal(tail.begin(), tail.end(), kPresetExtension.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string presetDirectory(std::string_view dataDirectory) {
  std::string folder(dataDirectory);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "vornix/presets";
}

std::string withPresetExtension(std::string_view path) {
  std::string result(path);
  if (!endsWithExtension(baseName(path))) result += kPresetExtension;
  return result;
}

PresetSaveTarget presetSaveTarget(std::string_view chosen,
                                  const std::function<bool(const std::string&)>& exists) {
  PresetSaveTarget target{withPresetExtension(chosen)};
  // "a/bass" becomes "a/bass.vornix", so the disk is asked; "a/bass.VORNIX" stays as chosen and
  // `exists` is not called.
  target.askToReplace = target.path != chosen && exists(target.path);
  return target;
}

std::string presetName(std::string_view path) {
  const std::string_view name = baseName(path);
  return std::string(endsWithExtension(name) ? name.substr(0, name.size() - kPresetExtension.size())
                                             : name);
}

}  // namespace vornix
