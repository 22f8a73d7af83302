// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watches the sound server from the host, over its client library's own
// connection on the host's main loop, and tells the page of `view` when its
// sound output is missing, lost, or back (sound_server.h), as the event
// `vornix-sound-output` whose detail is { output, reason }. A page that
// loads while there is no server hears so once it has loaded.

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

namespace vornix {

// Starts watching; the watch ends when the returned pointer is released
// (which must happen while `view` exists).
std::shared_ptr<void> installSoundServerWatch(WebKitWebView* view);

}  // namespace vornix
