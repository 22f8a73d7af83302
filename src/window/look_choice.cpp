// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/look_choice.h"

#include <array>
#include <utility>

#include "common/glib_source.h"
#include "common/gobject_ptr.h"
#include "presets/page_request.h"

namespace vornix {
namespace {

constexpr std::array<std::string_view, 3> kChoices = {"full", "calm", "desktop"};
// A page that is still starting is asked again this often, a few times.
constexpr std::chrono::milliseconds kRetryDelay{250};
constexpr int kRetries = 40;

class LookChoice : public std::enable_shared_from_this<LookChoice> {
 public:
  LookChoice(GtkWindow* window, WebKitWebView* view)
      : window_(window), view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  void install() {
    const GActionEntry entries[] = {
        {"animation", nullptr, "s", "'full'", &LookChoice::onChange, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(window_), entries, G_N_ELEMENTS(entries), this);
    settings_ = gtk_settings_get_default();
    if (settings_ != nullptr) {
      g_signal_connect(settings_, "notify::gtk-enable-animations",
                       G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         static_cast<LookChoice*>(data)->tell("", 0);
                       }),
                       this);
    }
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(window_, "visibility-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventVisibility* event, gpointer data) {
                       auto& self = *static_cast<LookChoice*>(data);
                       const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
                       if (covered != self.covered_) {
                         self.covered_ = covered;
                         self.tell("", 0);
                       }
                       return FALSE;
                     }),
                     this);
    // Every document (the first, a reload, a restart after a crash) learns
    // the desktop's word and reports the choice it keeps.
    g_signal_connect(view_.get(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED)
                         static_cast<LookChoice*>(data)->tell("", 0);
                     }),
                     this);
  }

  ~LookChoice() {
    if (settings_ != nullptr) g_signal_handlers_disconnect_by_data(settings_, this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (window_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_action_map_remove_action(G_ACTION_MAP(window_), "animation");
  }

  LookChoice(const LookChoice&) = delete;
  LookChoice& operator=(const LookChoice&) = delete;

 private:
  static void onChange(GSimpleAction*, GVariant* value, gpointer data) {
    auto& self = *static_cast<LookChoice*>(data);
    const char* choice = g_variant_get_string(value, nullptr);
    if (animationChoice(choice)) self.tell(choice, 0);
  }

  bool animationsEnabled() const {
    gboolean enabled = TRUE;
    if (settings_ != nullptr) g_object_get(settings_, "gtk-enable-animations", &enabled, nullptr);
    return enabled != FALSE;
  }

  // Tells the page the desktop's word and `choice` (empty: none), and shows
  // the choice it reports. A page still starting is asked again shortly.
  void tell(const std::string& choice, int attempt) {
    if (!choice.empty()) pendingChoice_ = choice;
    retry_.reset();
    callPage(view_.get(), "look", pendingChoice_, desktopWord(animationsEnabled(), covered_),
             nullptr, [self = weak_from_this(), attempt](const PageReply& reply) {
               const auto look = self.lock();
               if (!look) return;
               if (const auto shown = animationChoice(reply.text)) {
                 look->pendingChoice_.clear();
                 look->show(*shown);
               } else if (attempt < kRetries) {
                 look->retry_.runOnceAfter(
                     kRetryDelay, [look = look.get(), attempt] { look->tell("", attempt + 1); });
               }
             });
  }

  void show(const std::string& choice) {
    if (window_ == nullptr) return;
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window_), "animation");
    if (action != nullptr)
      g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_string(choice.c_str()));
  }

  GtkWindow* window_;  // weak: the window may go first
  GObjectPtr<WebKitWebView> view_;
  GtkSettings* settings_ = nullptr;  // the default screen's, never freed
  bool covered_ = false;
  std::string pendingChoice_;  // the player's choice until the page has taken it
  SourceId retry_;
};

}  // namespace

std::optional<std::string> animationChoice(std::string_view reply) {
  for (const auto choice : kChoices)
    if (reply == choice) return std::string(choice);
  return std::nullopt;
}

std::string desktopWord(bool animationsEnabled, bool covered) {
  return std::string(R"({"desktop":")") + (animationsEnabled ? "no-preference" : "reduce") +
         R"(","unseen":")" + (covered ? "yes" : "no") + R"("})";
}

std::shared_ptr<void> installLookChoice(GtkWindow* window, WebKitWebView* view) {
  auto look = std::make_shared<LookChoice>(window, view);
  look->install();
  return look;
}

}  // namespace vornix
