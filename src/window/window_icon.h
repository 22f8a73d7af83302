// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's default window icon as GDK sees it.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "common/gobject_ptr.h"
#include "config/app_context.h"

namespace vornix {

// The window icon as a pixbuf sharing the icon's static pixels; empty when
// there is no icon.
GObjectPtr<GdkPixbuf> iconPixbuf(const WindowIcon& icon);

}  // namespace vornix
