// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_bridge/engine_bridge.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/gobject_ptr.h"
#include "common/script_reply.h"
#include "engine_bridge/audio_requests.h"
#include "engine_bridge/engine_control.h"
#include "engine_bridge/take_tap.h"

namespace vornix {
namespace {

constexpr char kHandlerName[] = "vornixAudio";

using audio_device::Phase;
using audio_device::Status;

// Calls handed from other threads to the main loop, run there in the order
// posted. Whatever is still queued when the mailbox goes is dropped.
class Mailbox {
 public:
  Mailbox() = default;
  ~Mailbox() {
    const std::lock_guard lock(lock_);
    if (source_ != 0) g_source_remove(source_);
  }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  void post(std::function<void()> call) {
    const std::lock_guard lock(lock_);
    calls_.push_back(std::move(call));
    if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Mailbox::run, this, nullptr);
  }

 private:
  static gboolean run(gpointer data) {
    auto& self = *static_cast<Mailbox*>(data);
    std::deque<std::function<void()>> calls;
    {
      const std::lock_guard lock(self.lock_);
      calls.swap(self.calls_);
      self.source_ = 0;
    }
    for (const auto& call : calls) call();
    return G_SOURCE_REMOVE;
  }

  std::mutex lock_;
  std::deque<std::function<void()>> calls_;
  guint source_ = 0;
};

class EngineBridge {
 public:
  EngineBridge(WebKitWebView* view, WebKitUserContentManager* content, TakeRequests* takes)
      : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
        content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&EngineBridge::onMessage), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&EngineBridge::onLoadChanged), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&EngineBridge::onPageGone), this);
    control_ = std::make_unique<EngineControl>(
        audio_device::OutputOptions{},
        EngineControl::Events{
            [this](const Status& status) { mailbox_.post([this, status] { statusIs(status); }); },
            [this](double rate, double time) {
              mailbox_.post([this, rate, time] { rateIs(rate, time); });
            }});
    if (takes != nullptr)
      tap_ = std::make_unique<TakeTap>(
          control_->tap(), *takes, [this] { return control_->rate(); },
          [this](const TakeRequests::Refusal& refusal) { takeRefused(refusal); });
    control_->start();
  }

  ~EngineBridge() {
    tap_.reset();  // the takes get what was rendered so far
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), kHandlerName);
    control_.reset();
  }

  EngineBridge(const EngineBridge&) = delete;
  EngineBridge& operator=(const EngineBridge&) = delete;

 private:
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<EngineBridge*>(data);
    if (!jsc_value_is_string(message)) {
      webkit_script_message_reply_return_error_message(reply, "the message is not text");
      return TRUE;
    }
    const GCharPtr text(jsc_value_to_string(message));
    // The reply and its script context are WebKit's and JavaScriptCore's,
    // which belong to the main thread: they are kept here, on it, and the
    // control thread's answer names them by a number only. (A reference
    // dropped on the control thread freed them there.)
    const std::uint64_t id = ++self.lastPending_;
    self.pending_.emplace(
        id,
        Pending{ReplyPtr(webkit_script_message_reply_ref(reply)),
                GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))))});
    self.control_->request(text.get(), [&self, id](bool ok, const std::string& answer) {
      self.mailbox_.post([&self, id, ok, answer] { self.answer(id, ok, answer); });
    });
    return TRUE;
  }

  // On the main thread: the page's message `id` answered.
  void answer(std::uint64_t id, bool ok, const std::string& text) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    const Pending pending = std::move(it->second);
    pending_.erase(it);
    if (!ok) {
      webkit_script_message_reply_return_error_message(pending.reply.get(), text.c_str());
      return;
    }
    const GObjectPtr<JSCValue> value(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<EngineBridge*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      self.loaded_ = false;
      self.control_->newDocument();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      // The page listens from its load on: it hears the rate, and of an
      // output that is not there.
      self.loaded_ = true;
      self.toldDown_ = false;
      if (self.rateKnown_) self.tellRate(self.control_->rate(), self.control_->time());
      if (self.status_.phase == Phase::Missing || self.status_.phase == Phase::Lost)
        self.tellDown("missing", self.status_);
    }
  }

  static void onPageGone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto& self = *static_cast<EngineBridge*>(data);
    self.loaded_ = false;
    self.control_->newDocument();
  }

  void statusIs(const Status& status) {
    const Status before = status_;
    status_ = status;
    switch (status.phase) {
      case Phase::Starting:
        return;
      case Phase::Playing:
        if (before.phase == Phase::Missing || before.phase == Phase::Lost) {
          std::cerr << "vornix: the sound plays again through "
                    << audio_device::backendName(status.backend) << "\n";
          if (loaded_ && toldDown_) {
            toldDown_ = false;
            dispatch("vornix-sound-output", "{output: \"back\"}");
          }
        }
        return;
      case Phase::Missing:
        std::cerr << "vornix: no sound output; the instrument plays silently until one answers\n";
        if (loaded_) tellDown("missing", status);
        return;
      case Phase::Lost:
        std::cerr << "vornix: no sound output (" << audio_device::lostReason(status.backend)
                  << "); the sound comes back when an output answers\n";
        if (loaded_) tellDown("lost", status);
        return;
    }
  }

  void tellDown(const char* output, const Status& status) {
    toldDown_ = true;
    const std::string reason =
        status.phase == Phase::Lost ? audio_device::lostReason(status.backend) : "";
    dispatch("vornix-sound-output", textEventDetail({{"output", output}, {"reason", reason}}));
  }

  void rateIs(double rate, double time) {
    rateKnown_ = true;
    if (tap_) tap_->rateChanged();
    if (loaded_) tellRate(rate, time);
  }

  void tellRate(double rate, double time) {
    dispatch("vornix-audio",
             "{rate: " + std::to_string(rate) + ", time: " + std::to_string(time) + "}");
  }

  void takeRefused(const TakeRequests::Refusal& refusal) {
    std::cerr << "vornix: the disk refused the take in progress: " << refusal.reason << "\n";
    dispatch("vornix-take-refused",
             textEventDetail({{"id", refusal.id}, {"reason", refusal.reason}}));
  }

  void dispatch(const char* event, const std::string& detail) {
    const std::string script = std::string("window.dispatchEvent(new CustomEvent('") + event +
                               "', {detail: " + detail + "}));";
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  struct Pending {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;
  };
  // The page's messages the engine has not answered yet (main thread only);
  // dropped, unanswered, with the bridge.
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t lastPending_ = 0;
  Mailbox mailbox_;  // before the control, which posts into it until it stops
  std::unique_ptr<EngineControl> control_;
  std::unique_ptr<TakeTap> tap_;
  Status status_;           // as last reported
  bool rateKnown_ = false;  // the output has prepared the engine
  bool loaded_ = false;     // the document listens
  bool toldDown_ = false;   // the document was told of no output
};

}  // namespace

std::shared_ptr<void> installEngineBridge(WebKitWebView* view, WebKitUserContentManager* content,
                                          TakeRequests* takes) {
  return std::make_shared<EngineBridge>(view, content, takes);
}

}  // namespace vornix
