#include "lib/midi_bridge.h"

#include <RtMidi.h>

#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/gobject_ptr.h"
#include "lib/midi_message.h"

namespace vornix {
namespace {

constexpr char kHandlerName[] = "vornixMidi";
// The script world of the handler and its relay; the page's world has neither.
constexpr char kWorldName[] = "vornix-host";
constexpr char kClientName[] = "Vornix";
// Incoming messages held for the page at most; the oldest go first.
constexpr std::size_t kMaxHeldMessages = 4096;

// Records RtMidi's failures instead of letting it print or throw: with an
// error callback set, RtMidi reports every failure of an operation here.
struct RtMidiFailure {
  bool failed = false;
  std::string text;

  static void record(RtMidiError::Type type, const std::string& text, void* data) {
    auto& self = *static_cast<RtMidiFailure*>(data);
    // Warnings also mean that the operation did not happen (no JACK server,
    // no such port); debug warnings do not.
    if (type == RtMidiError::DEBUG_WARNING) return;
    self.failed = true;
    self.text = text;
  }
  // Takes the state of the last operation and clears it for the next.
  bool take() { return std::exchange(failed, false); }
};

// An RtMidi object with its failure record; the record must outlive it.
template <typename Port>
struct RtMidiClient {
  std::unique_ptr<RtMidiFailure> failure = std::make_unique<RtMidiFailure>();
  std::unique_ptr<Port> port;
};

// One open output port.
struct OpenOutput {
  std::string name;
  RtMidiClient<RtMidiOut> client;
};

// Opens a client of the given MIDI system, or nothing when that system
// cannot be reached (no ALSA sequencer device, no JACK server running).
template <typename Port>
std::optional<RtMidiClient<Port>> openClient(RtMidi::Api api) {
  RtMidiClient<Port> client;
  try {
    client.port = std::make_unique<Port>(api, kClientName);
  } catch (const RtMidiError&) {
    return std::nullopt;
  }
  client.port->setErrorCallback(&RtMidiFailure::record, client.failure.get());
  // JACK connects lazily and only warns when it cannot: listing tries again
  // and reports the failure to the callback now set.
  client.port->getPortCount();
  if (client.failure->take()) return std::nullopt;
  return client;
}

template <typename Port>
std::vector<std::string> portNames(Port& port) {
  std::vector<std::string> names;
  const unsigned count = port.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = port.getPortName(i);
    const GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    names.emplace_back(valid.get());
  }
  return names;
}

// Opens the port of `client` that was listed as `info`: at its listed place if
// it is still there, else wherever a port of that name now is.
template <typename Port>
bool openListedPort(RtMidiClient<Port>& client, const MidiPortInfo& info, const char* ownName) {
  const auto names = portNames(*client.port);
  std::optional<unsigned> index;
  if (info.index < names.size() && names[info.index] == info.name) {
    index = info.index;
  } else {
    for (unsigned i = 0; i < names.size() && !index; ++i) {
      if (names[i] == info.name) index = i;
    }
  }
  client.failure->take();
  if (!index) return false;
  client.port->openPort(*index, ownName);
  return !client.failure->take() && client.port->isPortOpen();
}

// Messages read from input ports on RtMidi's threads, waiting to be handed to
// the main thread.
struct Inbox : std::enable_shared_from_this<Inbox> {
  std::mutex mutex;
  std::deque<std::pair<std::string, MidiMessage>> messages;
  bool wakeScheduled = false;
  // Main thread only: what the messages are handed to, cleared when it goes.
  std::function<void(std::vector<std::pair<std::string, MidiMessage>>)> deliver;

  // Any thread.
  void add(const std::string& id, std::vector<MidiMessage>& parsed) {
    const std::lock_guard lock(mutex);
    for (auto& message : parsed) messages.emplace_back(id, std::move(message));
    while (messages.size() > kMaxHeldMessages) messages.pop_front();
    if (wakeScheduled) return;
    wakeScheduled = true;
    auto self = std::make_unique<std::weak_ptr<Inbox>>(weak_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &Inbox::wake, self.release(), [](gpointer data) {
      std::unique_ptr<std::weak_ptr<Inbox>>(static_cast<std::weak_ptr<Inbox>*>(data));
    });
  }

  // On the main thread, from the default main context.
  static gboolean wake(gpointer data) {
    const auto self = static_cast<std::weak_ptr<Inbox>*>(data)->lock();
    if (!self) return G_SOURCE_REMOVE;
    std::vector<std::pair<std::string, MidiMessage>> batch;
    {
      const std::lock_guard lock(self->mutex);
      self->wakeScheduled = false;
      batch.assign(std::make_move_iterator(self->messages.begin()),
                   std::make_move_iterator(self->messages.end()));
      self->messages.clear();
    }
    if (self->deliver && !batch.empty()) self->deliver(std::move(batch));
    return G_SOURCE_REMOVE;
  }
};

// One open input port. The RtMidi client is declared last so that it closes
// (and its thread stops calling back) before the rest goes.
struct OpenInput {
  std::string id;
  std::string name;
  MidiInputParser parser;  // used on RtMidi's thread only
  std::shared_ptr<Inbox> inbox;
  RtMidiClient<RtMidiIn> client;

  static void received(double, std::vector<unsigned char>* bytes, void* data) {
    auto& self = *static_cast<OpenInput*>(data);
    if (!bytes) return;
    std::vector<MidiMessage> parsed;
    self.parser.feed(*bytes, parsed);
    if (!parsed.empty()) self.inbox->add(self.id, parsed);
  }
};

struct ScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyUnref>;

std::string stringProperty(JSCValue* object, const char* name) {
  const GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  const GCharPtr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

// The page's send data as numbers; anything that is not an array of at most
// kMaxMidiSendBytes numbers gives values that the check refuses.
std::vector<double> numbersProperty(JSCValue* object, const char* name) {
  const GObjectPtr<JSCValue> array(jsc_value_object_get_property(object, name));
  if (!array || !jsc_value_is_array(array.get())) return {};
  const GObjectPtr<JSCValue> lengthValue(jsc_value_object_get_property(array.get(), "length"));
  const double length = jsc_value_to_double(lengthValue.get());
  if (!(length >= 0) || length > static_cast<double>(kMaxMidiSendBytes)) {
    return std::vector<double>(kMaxMidiSendBytes + 1, 0.0);
  }
  std::vector<double> numbers;
  for (unsigned i = 0; i < static_cast<unsigned>(length); ++i) {
    const GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(array.get(), i));
    numbers.push_back(item && jsc_value_is_number(item.get()) ? jsc_value_to_double(item.get())
                                                              : -1.0);
  }
  return numbers;
}

class MidiBridge {
 public:
  MidiBridge(WebKitWebView* view, WebKitUserContentManager* content)
      : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
        content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
        inbox_(std::make_shared<Inbox>()) {
    inbox_->deliver = [this](auto batch) { received(std::move(batch)); };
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
    const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&MidiBridge::onMessage), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&MidiBridge::onLoadChanged), this);
  }

  ~MidiBridge() {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        content_.get(), kHandlerName, kWorldName);
    inbox_->deliver = nullptr;
    closeAll();
  }

  MidiBridge(const MidiBridge&) = delete;
  MidiBridge& operator=(const MidiBridge&) = delete;

 private:
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<MidiBridge*>(data)->handle(message, reply);
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts with nothing open.
    if (event == WEBKIT_LOAD_STARTED) static_cast<MidiBridge*>(data)->closeAll();
  }

  void handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_object(message)) {
      webkit_script_message_reply_return_error_message(reply, "Malformed MIDI request");
      return;
    }
    const std::string op = stringProperty(message, "op");
    if (op == "access") {
      access(message, reply);
    } else if (op == "open") {
      respond(message, reply, openInput(stringProperty(message, "id")),
              "Cannot open the MIDI input");
    } else if (op == "close") {
      closePort(stringProperty(message, "id"));
      respond(message, reply, true, "");
    } else if (op == "send") {
      const auto values = numbersProperty(message, "data");
      respond(message, reply, send(stringProperty(message, "id"), values),
              "Cannot send the MIDI data");
    } else if (op == "receive") {
      receive(message, reply);
    } else {
      webkit_script_message_reply_return_error_message(reply, "Unknown MIDI request");
    }
  }

  static void respond(JSCValue* message, WebKitScriptMessageReply* reply, bool ok,
                      const char* error) {
    if (!ok) {
      webkit_script_message_reply_return_error_message(reply, error);
      return;
    }
    const GObjectPtr<JSCValue> value(jsc_value_new_boolean(jsc_value_get_context(message), TRUE));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  static void replyString(JSCContext* context, WebKitScriptMessageReply* reply,
                          const std::string& text) {
    const GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  // Lists the ports of the first MIDI system that opens; refuses when none
  // does. Ports the page already opened stay open while the new list still
  // gives their id to the same port.
  void access(JSCValue* message, WebKitScriptMessageReply* reply) {
    for (const auto api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
      auto in = openClient<RtMidiIn>(api);
      if (!in) continue;
      auto out = openClient<RtMidiOut>(api);
      if (!out) continue;
      if (api_ != api) closeAll();
      api_ = api;
      ports_ = makeMidiPortList(portNames(*in->port), portNames(*out->port));
      std::erase_if(inputs_, [this](const auto& open) {
        const MidiPortInfo* info = ports_.findInput(open.first);
        return !info || info->name != open.second->name;
      });
      std::erase_if(outputs_, [this](const auto& open) {
        const MidiPortInfo* info = ports_.findOutput(open.first);
        return !info || info->name != open.second.name;
      });
      replyString(jsc_value_get_context(message), reply, midiPortListJson(ports_));
      return;
    }
    closeAll();
    api_.reset();
    ports_ = {};
    webkit_script_message_reply_return_error_message(reply, "No MIDI system is available");
  }

  bool openInput(const std::string& id) {
    const MidiPortInfo* info = ports_.findInput(id);
    if (!info || !api_) return false;
    if (inputs_.contains(id)) return true;
    auto client = openClient<RtMidiIn>(*api_);
    if (!client) return false;
    auto input = std::make_unique<OpenInput>();
    input->id = id;
    input->name = info->name;
    input->inbox = inbox_;
    input->client = std::move(*client);
    // Only what the page may see: no system-exclusive, no clock, no sensing.
    input->client.port->ignoreTypes(true, true, true);
    input->client.port->setCallback(&OpenInput::received, input.get());
    if (!openListedPort(input->client, *info, "in")) return false;
    inputs_.emplace(id, std::move(input));
    return true;
  }

  bool send(const std::string& id, const std::vector<double>& values) {
    const MidiPortInfo* info = ports_.findOutput(id);
    const auto messages = parseOutgoingMidi(values);
    if (!info || !messages || !api_) return false;
    auto found = outputs_.find(id);
    if (found == outputs_.end()) {
      auto client = openClient<RtMidiOut>(*api_);
      if (!client || !openListedPort(*client, *info, "out")) return false;
      found = outputs_.emplace(id, OpenOutput{info->name, std::move(*client)}).first;
    }
    auto& client = found->second.client;
    for (const auto& bytes : *messages) {
      client.port->sendMessage(&bytes);
      if (client.failure->take()) return false;
    }
    return true;
  }

  void closePort(const std::string& id) {
    inputs_.erase(id);
    outputs_.erase(id);
  }

  // Holds the page's receive request until messages are there.
  void receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    answerWaiting("[]");  // one waiting request at a time
    if (!held_.empty()) {
      replyString(jsc_value_get_context(message), reply, midiBatchJson(std::exchange(held_, {})));
      return;
    }
    waiting_.reset(webkit_script_message_reply_ref(reply));
    waitingContext_.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
  }

  void received(std::vector<std::pair<std::string, MidiMessage>> batch) {
    for (auto& entry : batch) {
      if (inputs_.contains(entry.first)) held_.push_back(std::move(entry));
    }
    if (held_.size() > kMaxHeldMessages) {
      held_.erase(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(kMaxHeldMessages));
    }
    if (waiting_ && !held_.empty()) answerWaiting(midiBatchJson(std::exchange(held_, {})));
  }

  void answerWaiting(const std::string& json) {
    if (!waiting_) return;
    const ReplyPtr reply = std::move(waiting_);
    const auto context = std::move(waitingContext_);
    replyString(context.get(), reply.get(), json);
  }

  void closeAll() {
    if (waiting_) {
      webkit_script_message_reply_return_error_message(waiting_.get(), "MIDI access was closed");
      waiting_.reset();
      waitingContext_.reset();
    }
    inputs_.clear();
    outputs_.clear();
    held_.clear();
    const std::lock_guard lock(inbox_->mutex);
    inbox_->messages.clear();
  }

  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::shared_ptr<Inbox> inbox_;
  std::optional<RtMidi::Api> api_;
  MidiPortList ports_;
  std::map<std::string, std::unique_ptr<OpenInput>> inputs_;
  std::map<std::string, OpenOutput> outputs_;
  std::vector<std::pair<std::string, MidiMessage>> held_;
  ReplyPtr waiting_;
  GObjectPtr<JSCContext> waitingContext_;
};

}  // namespace

std::shared_ptr<void> installMidiBridge(WebKitWebView* view, WebKitUserContentManager* content) {
  return std::make_shared<MidiBridge>(view, content);
}

}  // namespace vornix
