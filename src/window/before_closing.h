// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What happens before the window goes, however it goes (its close button,
// Close Window, Quit, or a signal asking the program to end): nothing the
// player made is lost with it. The one closing sequence; everything that
// ends the program runs it.

#include <webkit2/webkit2.h>

#include <chrono>

#include "recordings/take_requests.h"

namespace vornix {

// How long the page is given to end a take and hand over its settings.
inline constexpr std::chrono::milliseconds kPageKeepBound{5000};
// How long the take files the page handed to the downloads are waited for
// (a long take is a large file).
inline constexpr std::chrono::milliseconds kDownloadsBound{20000};

// The page `view` shows ends a take in progress and hands over the settings
// it has not kept yet (waited for up to kPageKeepBound, the main loop running
// meanwhile), and the take files it handed to the downloads are written
// (waited for up to kDownloadsBound). A take the page did not end (it did
// not answer) is ended by the host in `takes`, keeping what reached it. Says
// on stderr what may have been lost when a wait ran out. A sequence already
// under way (the main loop runs during its waits) is not started again.
void keepPlayersWork(WebKitWebView* view, TakeRequests* takes);

// True while keepPlayersWork runs.
bool closingUnderway();

}  // namespace vornix
