// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/page_request.h"

#include <memory>
#include <utility>

#include "common/gobject_ptr.h"
#include "common/js_values.h"

namespace vornix {
namespace {

// Runs in the page's world: the page's listener puts its answer (a value or a
// promise of one) into the request.
constexpr char kAskPage[] = R"(
const request = { op, name, text };
window.dispatchEvent(new CustomEvent('vornix-settings-request', { detail: request }));
if (!('reply' in request)) throw new Error('The instrument has not finished starting.');
return await request.reply;
)";

}  // namespace

void callPage(WebKitWebView* view, const char* op, const std::string& name, const std::string& text,
              GCancellable* cancel, std::function<void(const PageReply&)> answer) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "op", "s", op);
  g_variant_dict_insert(&arguments, "name", "s", name.c_str());
  g_variant_dict_insert(&arguments, "text", "s", text.c_str());
  using Answer = std::function<void(const PageReply&)>;
  auto pending = std::make_unique<Answer>(std::move(answer));
  webkit_web_view_call_async_javascript_function(
      view, kAskPage, -1, g_variant_dict_end(&arguments), nullptr, nullptr, cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* raw = nullptr;
        const GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw));
        PageReply reply;
        if (raw != nullptr) {
          reply.error = raw->message;
          g_error_free(raw);
        } else if (value && jsc_value_is_object(value.get())) {
          reply.error = stringProperty(value.get(), "error");
          reply.text = stringProperty(value.get(), "text");
        }
        (*answer)(reply);
      },
      pending.release());
}

}  // namespace vornix
