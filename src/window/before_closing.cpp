// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/before_closing.h"

#include <glib.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "common/gobject_ptr.h"
#include "downloads/downloads.h"
#include "presets/page_request.h"

namespace vornix {
namespace {

bool underway = false;

// Asks the page to end a take in progress and to hand over at once the
// settings it has not kept yet (it keeps them only a few times a second while
// they change); waits until it has, running the main loop meanwhile, for at
// most `bound`. Returns how many take files the page handed to the
// downloads. Says on stderr when the page refused or did not answer in time
// (gone, stuck or not started).
unsigned askPageToKeep(WebKitWebView* view, std::chrono::milliseconds bound) {
  // Shared with the page's answer, which may come after this has given up.
  struct Wait {
    std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop{g_main_loop_new(nullptr, FALSE),
                                                          g_main_loop_unref};
    std::optional<std::string> error;  // set once the page has answered
    std::string text;                  // the page's answer: take files handed over
    guint timer = 0;                   // 0 once it has fired
  };
  const auto wait = std::make_shared<Wait>();
  const GObjectPtr<GCancellable> cancel(g_cancellable_new());
  callPage(view, "keep", "", "", cancel.get(), [wait](const PageReply& reply) {
    wait->error = reply.error;
    wait->text = reply.text;
    g_main_loop_quit(wait->loop.get());
  });
  wait->timer = g_timeout_add(
      static_cast<guint>(bound.count()),
      +[](gpointer data) {
        auto& wait = *static_cast<Wait*>(data);
        wait.timer = 0;
        g_main_loop_quit(wait.loop.get());
        return G_SOURCE_REMOVE;
      },
      wait.get());
  if (!wait->error) g_main_loop_run(wait->loop.get());
  if (wait->timer != 0) g_source_remove(wait->timer);
  if (!wait->error) {
    g_cancellable_cancel(cancel.get());
    std::cerr << "vornix: the last settings and a take in progress may not be kept: the page did "
                 "not answer within "
              << bound.count() << " ms\n";
    return 0;
  }
  if (!wait->error->empty()) {
    std::cerr << "vornix: the last settings may not be kept: " << *wait->error << "\n";
  }
  // A small count as the page writes it; anything else counts as none.
  const std::string& text = wait->text;
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return static_cast<unsigned>(std::stoul(text));
}

}  // namespace

bool closingUnderway() { return underway; }

void keepPlayersWork(WebKitWebView* view, TakeRequests* takes) {
  if (underway) return;
  underway = true;
  // Counted from before the page is asked: a file may be written while the
  // page's answer is on its way.
  const unsigned endedBefore = endedDownloads();
  const unsigned handedOver = view != nullptr ? askPageToKeep(view, kPageKeepBound) : 0;
  if (handedOver > 0) waitForDownloads(endedBefore, handedOver, kDownloadsBound);
  if (takes != nullptr) {
    for (const auto& path : takes->endAll(std::chrono::system_clock::now()))
      std::cerr << "vornix: the take in progress was kept as " << path.string() << "\n";
  }
  underway = false;
}

}  // namespace vornix
