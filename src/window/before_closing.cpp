#include "window/before_closing.h"

#include <chrono>

#include "downloads/downloads.h"
#include "presets/preset_commands.h"

namespace vornix {

void keepPlayersWork(WebKitWebView* view) {
  // Counted from before the page is asked: a file may be written while the
  // page's answer is on its way.
  const unsigned endedBefore = endedDownloads();
  const unsigned takes = keepBeforeClosing(view);
  if (takes > 0) waitForDownloads(endedBefore, takes, std::chrono::seconds(20));
}

}  // namespace vornix
