// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/sound_server_watch.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/glib-mainloop.h>

#include <iostream>
#include <optional>
#include <string>

#include "audio/audio_report.h"
#include "audio/sound_server.h"
#include "common/glib_source.h"
#include "common/gobject_ptr.h"

namespace vornix {
namespace {

// Dispatches `vornix-sound-output` with { output, reason } in the page of
// `view` (see document/control/sound_output.js).
void tellSoundOutput(WebKitWebView* view, std::string_view output, std::string_view reason) {
  const GCharPtr escapedOutput(g_strescape(std::string(output).c_str(), nullptr));
  const GCharPtr escapedReason(g_strescape(std::string(reason).c_str(), nullptr));
  const std::string script =
      std::string(
          "window.dispatchEvent(new CustomEvent('vornix-sound-output', { detail: "
          "{ output: \"") +
      escapedOutput.get() + "\", reason: \"" + escapedReason.get() + "\" } }));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

using audio::Notice;
using audio::OutputNotice;
using audio::ServerLink;

struct MainloopFree {
  void operator()(pa_glib_mainloop* loop) const { pa_glib_mainloop_free(loop); }
};
struct ContextUnref {
  void operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

// The reason shown for a failure the client library reports; empty gives the
// usual one (the server is not running, or went away).
std::string reasonFor(int error) {
  switch (error) {
    case PA_OK:
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_NOENTITY:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_TIMEOUT:
      return {};
    case PA_ERR_ACCESS:
      return "the sound server refused the connection";
    default:
      return std::string("sound server: ") + pa_strerror(error);
  }
}

const char* outputName(OutputNotice kind) {
  switch (kind) {
    case OutputNotice::Missing:
      return "missing";
    case OutputNotice::Lost:
      return "lost";
    case OutputNotice::Back:
      return "back";
  }
  return "";
}

class SoundServerWatch {
 public:
  explicit SoundServerWatch(WebKitWebView* view)
      : view_(view), loop_(pa_glib_mainloop_new(nullptr)) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
    // The first connection is made once the main loop is idle, after the
    // window has been shown: making the client context and finding the
    // server takes the main thread 10 to 20 ms, which would otherwise come
    // before the window appears. The page is told at its load, long after.
    nextConnect_.runOnceWhenIdle([this] { connect(); });
  }
  ~SoundServerWatch() { g_signal_handlers_disconnect_by_data(view_, this); }
  SoundServerWatch(const SoundServerWatch&) = delete;
  SoundServerWatch& operator=(const SoundServerWatch&) = delete;

 private:
  void connect() {
    context_.reset(pa_context_new(pa_glib_mainloop_get_api(loop_.get()), "Vornix"));
    if (!context_) return;
    wasReady_ = false;
    pa_context_set_state_callback(context_.get(), &SoundServerWatch::stateChanged, this);
    // Never starts a server of its own: the watch only looks.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      failed(pa_context_errno(context_.get()));
    }
  }

  static void stateChanged(pa_context* context, void* data) {
    auto& self = *static_cast<SoundServerWatch*>(data);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        self.wasReady_ = true;
        self.apply(self.state_.onLink(ServerLink::Connected));
        break;
      case PA_CONTEXT_FAILED:
        self.failed(pa_context_errno(context));
        break;
      default:
        break;
    }
  }

  // The connection failed or ended: told, and tried again later. The
  // context is let go outside its own callback.
  void failed(int error) {
    if (nextConnect_.active()) return;  // (a failed connect may also report its state)
    const ServerLink link = wasReady_ ? ServerLink::Lost : ServerLink::Unreachable;
    wasReady_ = false;
    apply(state_.onLink(link, reasonFor(error)));
    nextConnect_.runOnceAfter(audio::SoundServerState::kRetry, [this] { connect(); });
  }

  void apply(const std::optional<Notice>& notice) {
    if (!notice) return;
    switch (notice->kind) {
      case OutputNotice::Missing:
      case OutputNotice::Lost:
        std::cerr << "vornix: no sound output (" << notice->reason
                  << "); the sound comes back when a sound server answers\n";
        break;
      case OutputNotice::Back:
        std::cerr << "vornix: the sound server answers; the sound is back\n";
        break;
    }
    tell(*notice);
  }

  void tell(const Notice& notice) {
    if (notice.kind != OutputNotice::Back) {
      // The web process's later sinks must not share a dead connection.
      webkit_web_context_send_message_to_all_extensions(
          webkit_web_view_get_context(view_),
          webkit_user_message_new(audio::kOutageMessage, nullptr));
    }
    tellSoundOutput(view_, outputName(notice.kind), notice.reason);
  }

  // The page registers for the notices while it loads: a page loaded while
  // there is no server hears so once its load has finished.
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<SoundServerWatch*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (const auto notice = self.state_.atLoad()) self.tell(*notice);
  }

  WebKitWebView* view_;
  std::unique_ptr<pa_glib_mainloop, MainloopFree> loop_;
  std::unique_ptr<pa_context, ContextUnref> context_;
  audio::SoundServerState state_;
  bool wasReady_ = false;
  SourceId nextConnect_;
};

}  // namespace

std::shared_ptr<void> installSoundServerWatch(WebKitWebView* view) {
  return std::make_shared<SoundServerWatch>(view);
}

}  // namespace vornix
