// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/before_closing.h"

#include <chrono>
#include <iostream>

#include "downloads/downloads.h"
#include "presets/preset_commands.h"

namespace vornix {

void keepPlayersWork(WebKitWebView* view, TakeRequests* takes) {
  // Counted from before the page is asked: a file may be written while the
  // page's answer is on its way.
  const unsigned endedBefore = endedDownloads();
  const unsigned handedOver = keepBeforeClosing(view);
  if (handedOver > 0) waitForDownloads(endedBefore, handedOver, std::chrono::seconds(20));
  if (takes == nullptr) return;
  for (const auto& path : takes->endAll(std::chrono::system_clock::now()))
    std::cerr << "vornix: the take in progress was kept as " << path.string() << "\n";
}

}  // namespace vornix
