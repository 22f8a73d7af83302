// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/page_status_bar.h"

#include <utility>

namespace vornix {
namespace {

constexpr gint kTryAgain = 1;  // response id of "Try Again"

const char* stopCause(PageStop why) {
  return why == PageStop::OutOfMemory ? "ran out of memory" : "crashed";
}

}  // namespace

PageStatusBar::PageStatusBar(WebKitWebView* view, std::string documentUrl,
                             std::function<void()> tryAgain)
    : view_(view),
      documentUrl_(std::move(documentUrl)),
      tryAgain_(std::move(tryAgain)),
      bar_(GTK_INFO_BAR(g_object_ref_sink(gtk_info_bar_new()))),
      label_(gtk_label_new(nullptr)) {
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label_), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(bar_.get())), label_);
  gtk_widget_show(label_);
  tryAgainButton_ = gtk_info_bar_add_button(bar_.get(), "Try Again", kTryAgain);
  // A close button of our own, so that it carries a name a screen reader
  // can say (the info bar's built-in one has only an icon).
  closeButton_ = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(closeButton_, "Close");
  atk_object_set_name(gtk_widget_get_accessible(closeButton_), "Close");
  gtk_info_bar_add_action_widget(bar_.get(), closeButton_, GTK_RESPONSE_CLOSE);
  // Shown only when there is something to tell, not by the window's show_all.
  gtk_widget_set_no_show_all(widget(), TRUE);

  g_signal_connect(bar_.get(), "response", G_CALLBACK(response), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed), this);
}

PageStatusBar::~PageStatusBar() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(bar_.get(), this);
}

void PageStatusBar::stopped(PageStop why, std::chrono::seconds delay) {
  why_ = why;
  restartAt_ = g_get_monotonic_time() + std::chrono::microseconds(delay).count();
  show(Telling::Stopped, GTK_MESSAGE_ERROR, "");
  showCountdown();
  // Ticks twice a second, so the whole seconds shown never lag by one.
  countdown_.reset(g_timeout_add(
      500,
      +[](gpointer data) -> gboolean {
        auto& self = *static_cast<PageStatusBar*>(data);
        self.showCountdown();
        if (self.restartAt_ > g_get_monotonic_time()) return G_SOURCE_CONTINUE;
        self.countdown_.finished();
        return G_SOURCE_REMOVE;
      },
      this));
}

void PageStatusBar::takesKept(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return;
  std::string where;
  for (const auto& path : paths) where += (where.empty() ? "" : ", ") + path.string();
  keptNote_ += paths.size() == 1 ? " The recording in progress was kept as " + where + "."
                                 : " The recordings in progress were kept as " + where + ".";
  if (telling_ == Telling::Stopped) {
    showCountdown();
  } else if (telling_ != Telling::LoadFailed) {
    showNote(keptNote_.substr(1));
    keptNote_.clear();
  }
}

void PageStatusBar::note(const std::string& text, GtkMessageType type) {
  if (telling_ == Telling::Stopped || telling_ == Telling::LoadFailed) {
    keptNote_ += " " + text;
    if (telling_ == Telling::Stopped) showCountdown();
    return;
  }
  showNote(text, type);
}

void PageStatusBar::showNote(const std::string& text, GtkMessageType type) {
  show(Telling::Restarted, type, text);
  if (type != GTK_MESSAGE_ERROR) hideLater_.runOnceAfter(kNoteShown, [this] { hide(); });
}

void PageStatusBar::showCountdown() {
  std::string text = std::string("The instrument's page stopped (") + stopCause(why_) + ").";
  const gint64 left = restartAt_ - g_get_monotonic_time();
  if (left > 0) {
    text += " Starting it again in " +
            std::to_string((left + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC) + " s.";
  } else {
    text += " Starting it again.";
  }
  text += keptNote_;
  if (text != gtk_label_get_text(GTK_LABEL(label_)))
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
}

void PageStatusBar::show(Telling telling, GtkMessageType type, const std::string& text) {
  telling_ = telling;
  countdown_.reset();
  hideLater_.reset();
  gtk_info_bar_set_message_type(bar_.get(), type);
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  gtk_widget_set_visible(tryAgainButton_, telling != Telling::Restarted);
  gtk_widget_set_visible(closeButton_, telling == Telling::Restarted);
  gtk_widget_show(widget());
}

void PageStatusBar::hide() {
  telling_ = Telling::Nothing;
  countdown_.reset();
  hideLater_.reset();
  gtk_widget_hide(widget());
}

void PageStatusBar::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& self = *static_cast<PageStatusBar*>(data);
  if (event == WEBKIT_LOAD_STARTED) self.failedLoad_ = false;
  // A load that failed finishes too; it is told (or not) by loadFailed.
  if (event != WEBKIT_LOAD_FINISHED || std::exchange(self.failedLoad_, false)) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !g_str_has_prefix(uri, self.documentUrl_.c_str())) return;
  if (self.telling_ == Telling::LoadFailed) {
    self.hide();
  } else if (self.telling_ == Telling::Stopped) {
    // The page came back with the remembered settings, but whatever ran
    // (the oscillator above all) starts stopped.
    self.showNote(std::string(self.why_ == PageStop::OutOfMemory
                                  ? "The instrument's page was started again after it ran out "
                                    "of memory; the sound stopped."
                                  : "The instrument's page was started again after a crash; the "
                                    "sound stopped.") +
                  std::exchange(self.keptNote_, {}));
  }
}

gboolean PageStatusBar::loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data) {
  auto& self = *static_cast<PageStatusBar*>(data);
  self.failedLoad_ = true;
  // Loads cut short on purpose (a fresh start ends the process mid-load, a
  // navigation replaced by another) are no failure to tell; nor is the end of
  // a page whose crash is already told and whose restart is still to come.
  const bool cutShort =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  const bool restartPending =
      self.telling_ == Telling::Stopped && self.restartAt_ > g_get_monotonic_time();
  if (cutShort || restartPending || uri == nullptr ||
      !g_str_has_prefix(uri, self.documentUrl_.c_str())) {
    return FALSE;
  }
  self.show(Telling::LoadFailed, GTK_MESSAGE_ERROR,
            std::string("The instrument's page could not be started: ") + error->message);
  // Told here, not by the view's own error page too: that page loads under
  // the same address, and its finished load would read as the page being back.
  return TRUE;
}

void PageStatusBar::response(GtkInfoBar*, gint id, gpointer data) {
  auto& self = *static_cast<PageStatusBar*>(data);
  if (id == GTK_RESPONSE_CLOSE) {
    self.hide();
  } else if (id == kTryAgain) {
    if (self.telling_ == Telling::Stopped) {
      self.restartAt_ = g_get_monotonic_time();
      self.countdown_.reset();
      self.showCountdown();
    }
    self.tryAgain_();
  }
  // The page takes the keys for live play again, not the bar's button.
  gtk_widget_grab_focus(GTK_WIDGET(self.view_));
}

}  // namespace vornix
