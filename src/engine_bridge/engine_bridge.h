// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's audio goes to the host's own sound engine (engine_control.h):
// the thin WebKit binding. It registers the script message handler
// "vornixAudio" (with reply) in the page's world and answers each message
// when the engine has done what it asks (audio_requests.h), and it tells the
// page, through events on its window:
//   'vornix-audio'         {rate, time}      the engine's rate became known or
//                                            changed (a device opened, JACK's
//                                            rate changed)
//   'vornix-sound-output'  {output, reason}  'missing' (no device plays at
//                                            start), 'lost' (the one that
//                                            played went away), 'back'
//   'vornix-take-refused'  {id, reason}      the disk refused a take the
//                                            engine feeds
// A new document (a load, the web process gone) starts from silence: what the
// last one made is released. Takes with "engine" get the engine's own output
// (take_tap.h).

#include <webkit2/webkit2.h>

#include <memory>

#include "recordings/take_requests.h"

namespace vornix {

// Installs the engine for the pages `view` shows and starts its sound output;
// call it before the view loads its document. `takes` (may be null) must
// outlive the returned pointer, which the engine and its output live as long
// as.
std::shared_ptr<void> installEngineBridge(WebKitWebView* view, WebKitUserContentManager* content,
                                          TakeRequests* takes);

}  // namespace vornix
