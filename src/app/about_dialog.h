// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About dialog: the product's name, version, description, authors and
// logo.

#include "config/app_context.h"

namespace vornix {

// Shows the dialog, modal to the application's active window (one per
// window, closed with its own button).
void showAboutDialog(const AppContext& context);

}  // namespace vornix
