#pragma once
// The host's requests to the page about its settings (presets, and keeping
// them before the window goes): a request event in the page's world, whose
// listener answers with { error, text } or a promise of it.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace vornix {

// The page's answer: `error` when it refused, `text` when it gave one.
struct PageReply {
  std::string error;
  std::string text;
};

// Asks the page shown by `view` (op, name, text) and gives its reply to
// `answer`; a failed call (no page, a dead web process, `cancel` cancelled)
// replies with its error.
void callPage(WebKitWebView* view, const char* op, const std::string& name, const std::string& text,
              GCancellable* cancel, std::function<void(const PageReply&)> answer);

}  // namespace vornix
