// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/page_services.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <optional>
#include <utility>

#include "downloads/downloads.h"
#include "engine_bridge/engine_bridge.h"
#include "midi/midi_bridge.h"
#include "motion/motion_bridge.h"
#include "origin/local_origin.h"
#include "presets/preset_commands.h"
#include "window/look_choice.h"

namespace vornix {

void servePageOrigin(WebKitWebContext* web, const AssetTable& assets, const StateStore& settings,
                     KeepReport& keeping, TakeRequests& takes, TellPlayer tell) {
  // The page keeps its last settings, and its takes go to disk, through
  // requests on its own origin.
  registerLocalOrigin(
      web, assets,
      {OriginService{std::string(kSettingsPrefix),
                     [&settings, &keeping, tell = std::move(tell)](const OriginRequest& request) {
                       Response response =
                           handleSettingsRequest(request, settings, std::time(nullptr));
                       if (request.method == "PUT") {
                         // A write the player would never hear of otherwise.
                         std::optional<std::string> failure;
                         if (response.status != 200)
                           failure = std::string(response.body.begin(), response.body.end());
                         const auto notice = keeping.record(settings.file(), failure);
                         if (notice) std::cerr << "vornix: " << notice->text << "\n";
                         if (notice) tell(notice->text, notice->failed);
                       }
                       return response;
                     }},
       OriginService{std::string(kTakesPrefix), [&takes](const OriginRequest& request) {
                       return takes.answer(request, std::chrono::system_clock::now());
                     }}});
  acceptDownloads(web);
}

std::vector<std::shared_ptr<void>> installViewServices(GtkWindow* window, WebKitWebView* view,
                                                       WebKitUserContentManager* content,
                                                       TakeRequests* takes) {
  // One line each: a service takes the web view and its content manager
  // (user scripts at document start, script message handlers,
  // evaluate_javascript on the view) and returns its owning pointer.
  std::vector<std::shared_ptr<void>> services;
  services.push_back(installMidiBridge(view, content));
  services.push_back(installMotionBridge(view, content));
  services.push_back(installPresetCommands(window, view));
  services.push_back(installEngineBridge(view, content, takes));
  services.push_back(installLookChoice(window, view));
  return services;
}

}  // namespace vornix
