// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place that wires the services the host gives the page. They come in
// two kinds, by what they are bound to:
//  - requests on the page's own origin (the kept settings under /settings/,
//    the takes under /takes/) and the download service, bound to the web
//    context: registered once, before the context serves any page;
//  - bridges bound to one web view (MIDI, motion, preset commands, the sound
//    engine, the look), installed with the window and taken down before its
//    view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "origin/asset_table.h"
#include "presets/state_store.h"
#include "recordings/take_requests.h"

namespace vornix {

// Tells the player `text` in the window's bar (an error stays until closed).
using TellPlayer = std::function<void(const std::string& text, bool error)>;

// Serves the document from `assets` on `web`'s app-local origin with the
// settings and takes requests, and accepts the page's downloads. `settings`,
// `keeping` and `takes` must outlive `web`; `tell` reaches the window, when
// there is one, about settings that could not be kept.
void servePageOrigin(WebKitWebContext* web, const AssetTable& assets, const StateStore& settings,
                     KeepReport& keeping, TakeRequests& takes, TellPlayer tell);

// Installs the view's page services; each lives as long as the pointer kept
// for it. `takes` (may be null) receives the engine's takes.
std::vector<std::shared_ptr<void>> installViewServices(GtkWindow* window, WebKitWebView* view,
                                                       WebKitUserContentManager* content,
                                                       TakeRequests* takes);

}  // namespace vornix
