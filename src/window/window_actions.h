// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's menu commands ("win." actions): Close Window, the edit
// commands acting on the page, Full Screen and Minimize.

namespace vornix {

class MainWindow;

// Adds the commands to `window`'s window, acting on it and its web view for
// as long as it exists, and keeps the Full Screen check mark true to the
// window, whoever changed it.
void installWindowActions(MainWindow& window);

}  // namespace vornix
