// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What happens before the window goes (its close button, Close Window, Quit):
// nothing the player made is lost with it.

#include <webkit2/webkit2.h>

#include "recordings/take_requests.h"

namespace vornix {

// The page `view` shows ends a take in progress and keeps its settings (each
// briefly waited for), and the take files it handed over are written before
// this returns (waited for up to 20 s: a long take is a large file). A take
// the page did not end (it did not answer) is ended by the host in `takes`,
// keeping what reached it. Says on stderr what may have been lost when a wait
// ran out.
void keepPlayersWork(WebKitWebView* view, TakeRequests* takes);

}  // namespace vornix
