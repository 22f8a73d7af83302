// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_bridge.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/gobject_ptr.h"
#include "common/js_values.h"
#include "common/script_reply.h"
#include "midi/midi_requests.h"
#include "midi/rtmidi_ports.h"

namespace vornix {

// The page-side script and the relay in the host's world, compiled into the
// program.
extern const char kMidiShimScript[];
extern const char kMidiRelayScript[];

namespace {

// Registration, the signal's detail and unregistration must all use this same name.
constexpr char kHandlerName[] = "vornixMidi";
// The script world of the handler and its relay; the page's world has neither.
constexpr char kWorldName[] = "vornix-host";

// The page's request as the handler reads it; nothing when it is not an
// object.
std::optional<MidiRequest> decodeRequest(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  MidiRequest request;
  request.op = stringProperty(message, "op");
  request.id = stringProperty(message, "id");
  // Other operations leave `data` as constructed, whatever the page put there.
  if (request.op == "send") request.data = numbersProperty(message, "data", kMaxMidiSendBytes);
  return request;
}

// Answers the page's message through its reply, now or later.
MidiReply replyTo(JSCValue* message, WebKitScriptMessageReply* reply) {
  // ReplyPtr cannot be copied, so the reply and its context sit in one shared block, which lets
  // the returned callback be copied. Both are released with its last copy.
  struct Pending {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;
  };
  // The signal only lends the reply and the message. Taking references here keeps the reply usable
  // for a late answer, and the context is needed then to create the returned value.
  auto pending = std::make_shared<Pending>(
      Pending{ReplyPtr(webkit_script_message_reply_ref(reply)),
              GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))))});
  return [pending](const MidiResponse& response) {
    WebKitScriptMessageReply* reply = pending->reply.get();
    JSCContext* context = pending->context.get();
    switch (response.kind) {
      case MidiResponse::Kind::Done: {
        const GObjectPtr<JSCValue> value(jsc_value_new_boolean(context, TRUE));
        webkit_script_message_reply_return_value(reply, value.get());
        break;
      }
      case MidiResponse::Kind::Text: {
        const GObjectPtr<JSCValue> value(jsc_value_new_string(context, response.text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
        break;
      }
      // An error rejects the script's promise, while the two cases above resolve it.
      case MidiResponse::Kind::Error:
        webkit_script_message_reply_return_error_message(reply, response.text.c_str());
        break;
    }
  };
}

// The inbox callbacks and both signals hold a bare pointer to this object, so it must not move or
// be copied, and its destructor has to detach them all.
class MidiBridge {
 public:
  MidiBridge(WebKitWebView* view, WebKitUserContentManager* content)
      : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
        content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
        handler_(ports_) {
    ports_.inbox().deliver = [this](MidiBatch batch) { handler_.received(std::move(batch)); };
    ports_.inbox().portsChanged = [this] { handler_.portsChanged(); };
    // Both start at document start, in no fixed order across worlds; they
    // find each other either way.
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        kMidiRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorldName, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);  // the content manager holds its own reference
    WebKitUserScript* shim =
        webkit_user_script_new(kMidiShimScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(shim);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           kWorldName);
    // The part after the colons is the signal's detail: messages to other handlers of the same
    // content manager do not reach onMessage.
    const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&MidiBridge::onMessage), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&MidiBridge::onLoadChanged), this);
  }

  ~MidiBridge() {
    // The view and the content manager can outlive the bridge, so the signals go first; a later
    // one would call into a destroyed object.
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        content_.get(), kHandlerName, kWorldName);
    // An idle call already queued may still find the inbox if something else holds it.
    // MidiInbox::wake skips empty callbacks, so it then touches nothing of the bridge.
    ports_.inbox().deliver = nullptr;
    ports_.inbox().portsChanged = nullptr;
    handler_.closeAll();
  }

  MidiBridge(const MidiBridge&) = delete;
  MidiBridge& operator=(const MidiBridge&) = delete;

 private:
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<MidiBridge*>(data);
    const auto request = decodeRequest(message);
    if (!request) {
      webkit_script_message_reply_return_error_message(reply, "Malformed MIDI request");
    } else {
      self.handler_.handle(*request, replyTo(message, reply));
    }
    // TRUE tells WebKit that the message is handled, also when the reply is still to come.
    return TRUE;
  }

  // Later load events must pass untouched: closing again then could shut ports that the new page
  // has just opened.
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts with nothing open.
    if (event == WEBKIT_LOAD_STARTED) static_cast<MidiBridge*>(data)->handler_.closeAll();
  }

  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  // Must stay declared before handler_, which is constructed from it and is destroyed first.
  RtMidiPorts ports_;
  MidiRequestHandler handler_;
};

}  // namespace

std::shared_ptr<void> installMidiBridge(WebKitWebView* view, WebKitUserContentManager* content) {
  // The void pointer still runs ~MidiBridge, because make_shared keeps the right destruction in
  // its control block.
  return std::make_shared<MidiBridge>(view, content);
}

}  // namespace vornix
