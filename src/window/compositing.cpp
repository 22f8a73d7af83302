// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/compositing.h"

#include <glib.h>

#include <string_view>

namespace vornix {

bool useCompositing(const char* requested, bool hasGpu) {
  const std::string_view choice = requested != nullptr ? requested : "";
  if (choice == "on") return true;
  if (choice == "off") return false;
  return hasGpu;
}

bool hasGpuRenderNode() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  // A missing or unreadable directory counts as no GPU.
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) found = true;
  }
  g_dir_close(dir);
  return found;
}

}  // namespace vornix
