// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A request from the host to the page: an event dispatched in the page's
// world, { op, name, text }, whose listener puts its answer (a value or a
// promise of one) into the request; the host awaits it.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace vornix {

// The page's answer: `error` when it refused (or the call failed), `text`
// when it gave one.
struct PageReply {
  std::string error;
  std::string text;
};

// Asks the page shown by `view` (op, name, text) and gives its reply to
// `answer`; a failed call (no page, a dead web process, `cancel` cancelled, a
// page that has not finished starting) replies with its error.
void callPage(WebKitWebView* view, const char* op, const std::string& name, const std::string& text,
              GCancellable* cancel, std::function<void(const PageReply&)> answer);

}  // namespace vornix
