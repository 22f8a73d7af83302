// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/window_icon.h"

namespace vornix {

GObjectPtr<GdkPixbuf> iconPixbuf(const WindowIcon& icon) {
  if (icon.rgba.empty()) return nullptr;
  // The pixels are static data compiled into the program; nothing to free.
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                        8, icon.width, icon.height, icon.width * 4,
                                                        nullptr, nullptr));
}

}  // namespace vornix
