// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/main_window.h"

#include "origin/local_origin.h"
#include "window/alert_dialog.h"
#include "window/before_closing.h"
#include "window/compositing.h"
#include "window/navigation_policy.h"
#include "window/page_services.h"
#include "window/window_actions.h"
#include "window/window_icon.h"

namespace vornix {
namespace {

// Sets the web view's feature `identifier`, where this web view has it.
void setFeature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

gboolean MainWindow::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the web view's default
  }
  auto& self = *static_cast<MainWindow*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!newWindow && self.freshStart_->interceptReload(action, decision)) return TRUE;
  applyNavigationChoice(self.window_, decision, action, newWindow);
  return TRUE;
}

void MainWindow::keepOpenTakes() {
  if (takes_ != nullptr && takes_->recording())
    statusBar_->takesKept(takes_->endAll(std::chrono::system_clock::now()));
}

void MainWindow::tell(const std::string& text, bool error) {
  statusBar_->note(text, error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO);
}

MainWindow::MainWindow(GtkApplication* app, const AppContext& context, WebKitWebContext* web,
                       TakeRequests* takes)
    : context_(context),
      documentUrl_(std::string(kLocalScheme) + "://localhost" + context.window.document),
      takes_(takes),
      window_(GTK_WINDOW(gtk_application_window_new(app))),
      content_(webkit_user_content_manager_new()) {
  gtk_widget_set_name(GTK_WIDGET(window_), context.window.label.c_str());
  gtk_window_set_title(window_, context.window.title.c_str());
  gtk_window_set_default_size(window_, context.window.width, context.window.height);
  gtk_window_set_resizable(window_, context.window.resizable);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  if (const auto icon = iconPixbuf(context.icon)) gtk_window_set_icon(window_, icon.get());

  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), context.window.developerTools);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // A hidden page (window minimized, on another workspace) gets no frames, so
  // the randomizer's and the looper's steps come from timers then; the web
  // view would let those run only once a second, and the sound would stall.
  setFeature(settings.get(), "HiddenPageDOMTimerThrottling", false);
  // The instrument's sound comes from the host's own engine (the page talks
  // to it through "vornixAudio"): the web view's Web Audio and media stay
  // off, so its process starts no audio output of its own.
  webkit_settings_set_enable_webaudio(settings.get(), FALSE);
  webkit_settings_set_enable_media(settings.get(), FALSE);
  webkit_settings_set_hardware_acceleration_policy(
      settings.get(), useCompositing(g_getenv("VORNIX_COMPOSITING"), hasGpuRenderNode())
                          ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                          : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The web view is created with its content manager, so that page services
  // can add their scripts and message handlers before the document loads.
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content_.get(),
                   "settings", settings.get(), nullptr))));

  // Crashes and failed loads are told in a bar above the view, which offers
  // to start the page again at once.
  statusBar_ =
      std::make_unique<PageStatusBar>(view_.get(), documentUrl_, [this] { freshStart_->start(); });
  // A take of the page that went ends here, as a whole file.
  freshStart_ = std::make_unique<FreshStart>(view_.get(), documentUrl_,
                                             [this](PageStop why, std::chrono::seconds delay) {
                                               statusBar_->stopped(why, delay);
                                               keepOpenTakes();
                                             });
  // Where takes went, when the player could not guess it.
  if (takes_ != nullptr)
    takes_->tellWith([this](const std::string& text) { statusBar_->note(text); });
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), statusBar_->widget(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);

  // A new document (a reload) cannot go on with the old one's take.
  g_signal_connect(view_.get(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED)
                       static_cast<MainWindow*>(data)->keepOpenTakes();
                   }),
                   this);

  installWindowActions(*this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(decidePolicy), this);
  installAlertDialog(window_, view_.get());

  // The page services bound to this view (window/page_services.cpp), kept
  // in services_ so that each lives exactly as long as this window.
  services_ = installViewServices(window_, view_.get(), content_.get(), takes_);

  // The window's title follows the page's (which names the open preset).
  g_signal_connect(view_.get(), "notify::title",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                     auto& self = *static_cast<MainWindow*>(data);
                     const char* title = webkit_web_view_get_title(view);
                     gtk_window_set_title(self.window_, title != nullptr && *title != '\0'
                                                            ? title
                                                            : self.context_.window.title.c_str());
                   }),
                   this);

  // Closing the window (its close button, Close Window) waits, briefly, for
  // the page to end a take in progress and keep the settings it has not kept
  // yet, and for the take's file to be written.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& self = *static_cast<MainWindow*>(data);
                     if (closingUnderway()) return TRUE;  // the first close goes on
                     keepPlayersWork(self.view_.get(), self.takes_);
                     return FALSE;
                   }),
                   this);

  webkit_web_view_load_uri(view_.get(), documentUrl_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  if (context.window.focused) gtk_window_present(window_);
}

MainWindow::~MainWindow() {
  if (takes_ != nullptr) takes_->tellWith(nullptr);
  // Services first (newest first), while the view they talk to still exists.
  while (!services_.empty()) services_.pop_back();
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_.get(), window_);
  freshStart_.reset();
  statusBar_.reset();
}

}  // namespace vornix
