#include "lib/main_window.h"

#include <iostream>
#include <string>
#include <utility>

#include "lib/local_origin.h"
#include "lib/midi_bridge.h"
#include "lib/motion_bridge.h"

namespace vornix {
namespace {

std::string lowerScheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = g_ascii_tolower(c);
  return scheme;
}

// The menu commands acting on the window and its web view.
void executeEditing(MainWindow& self, const char* command) {
  webkit_web_view_execute_editing_command(self.view(), command);
}

template <const char* kCommand>
void editingAction(GSimpleAction*, GVariant*, gpointer data) {
  executeEditing(*static_cast<MainWindow*>(data), kCommand);
}

constexpr char kUndo[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char kRedo[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char kCut[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kCopy[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kPaste[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char kSelectAll[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

void closeAction(GSimpleAction*, GVariant*, gpointer data) {
  gtk_window_close(static_cast<MainWindow*>(data)->window());
}

void minimizeAction(GSimpleAction*, GVariant*, gpointer data) {
  gtk_window_iconify(static_cast<MainWindow*>(data)->window());
}

void fullscreenAction(GSimpleAction* action, GVariant* state, gpointer data) {
  GtkWindow* window = static_cast<MainWindow*>(data)->window();
  if (g_variant_get_boolean(state)) {
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
  g_simple_action_set_state(action, state);
}

// Keeps the Full Screen check mark true to the window, whoever changed it.
gboolean windowStateChanged(GtkWidget* window, GdkEventWindowState* event, gpointer) {
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) == 0) return FALSE;
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window), "fullscreen");
  if (action != nullptr) {
    const bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(fullscreen));
  }
  return FALSE;
}

const GActionEntry kWindowActions[] = {
    {"close", closeAction, nullptr, nullptr, nullptr, {}},
    {"undo", editingAction<kUndo>, nullptr, nullptr, nullptr, {}},
    {"redo", editingAction<kRedo>, nullptr, nullptr, nullptr, {}},
    {"cut", editingAction<kCut>, nullptr, nullptr, nullptr, {}},
    {"copy", editingAction<kCopy>, nullptr, nullptr, nullptr, {}},
    {"paste", editingAction<kPaste>, nullptr, nullptr, nullptr, {}},
    {"select-all", editingAction<kSelectAll>, nullptr, nullptr, nullptr, {}},
    {"fullscreen", nullptr, nullptr, "false", fullscreenAction, {}},
    {"minimize", minimizeAction, nullptr, nullptr, nullptr, {}},
};

void aboutAction(GSimpleAction*, GVariant*, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  GtkApplication* app = GTK_APPLICATION(g_application_get_default());
  GtkWindow* parent = app ? gtk_application_get_active_window(app) : nullptr;

  std::vector<const char*> authors;
  for (const auto& author : context.package.authors) authors.push_back(author.c_str());
  authors.push_back(nullptr);
  const auto& version = context.package.version;
  const std::string versionText = std::to_string(version.major) + "." +
                                  std::to_string(version.minor) + "." +
                                  std::to_string(version.patch);
  const auto logo = iconPixbuf(context.icon);
  // One About dialog per window, modal to it, closed with its own button.
  gtk_show_about_dialog(parent, "program-name", context.package.name.c_str(), "version",
                        versionText.c_str(), "comments", context.package.description.c_str(),
                        "authors", authors.data(), "logo", logo.get(), "title",
                        ("About " + context.package.name).c_str(), "modal", TRUE, nullptr);
}

void quitAction(GSimpleAction*, GVariant*, gpointer) {
  g_application_quit(g_application_get_default());
}

GObjectPtr<GMenu> buildMenubar(const AppContext& context) {
  GObjectPtr<GMenu> menubar(g_menu_new());
  const auto submenu = [&](const char* label, std::initializer_list<GMenuModel*> sections) {
    const GObjectPtr<GMenu> menu(g_menu_new());
    for (GMenuModel* section : sections) {
      g_menu_append_section(menu.get(), nullptr, section);
      g_object_unref(section);
    }
    g_menu_append_submenu(menubar.get(), label, G_MENU_MODEL(menu.get()));
  };
  const auto section = [](std::initializer_list<std::pair<const char*, const char*>> items) {
    GMenu* menu = g_menu_new();
    for (const auto& [label, action] : items) g_menu_append(menu, label, action);
    return G_MENU_MODEL(menu);
  };

  const std::string about = "About " + context.identity.productName;
  const std::string quit = "Quit " + context.identity.productName;
  submenu(context.identity.productName.c_str(),
          {section({{about.c_str(), "app.about"}}), section({{quit.c_str(), "app.quit"}})});
  submenu("_File", {section({{"Close Window", "win.close"}})});
  submenu("_Edit", {section({{"Undo", "win.undo"}, {"Redo", "win.redo"}}),
                    section({{"Cut", "win.cut"}, {"Copy", "win.copy"}, {"Paste", "win.paste"}}),
                    section({{"Select All", "win.select-all"}})});
  submenu("_View", {section({{"Full Screen", "win.fullscreen"}})});
  submenu("_Window", {section({{"Minimize", "win.minimize"}})});
  submenu("_Help", {section({{about.c_str(), "app.about"}})});
  return menubar;
}

// The page's modal message (alert) as a GTK message dialog: a window of its
// own, modal to the instrument's, that assistive technology reads out and
// whose button a screen reader can press. (The web view's own dialog is drawn
// inside the page, where a screen reader cannot reach it, and it silences the
// page's whole accessible tree until it is gone.) The page's script waits
// until the dialog is dismissed, however that happens.
gboolean showScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  auto& self = *static_cast<MainWindow*>(data);
  GtkWidget* box = gtk_message_dialog_new(
      self.window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(self.window()));
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  // The script goes on once the dialog is gone: answered, closed, or taken
  // down with the window.
  g_signal_connect_data(
      box, "destroy", G_CALLBACK(+[](GtkWidget*, WebKitScriptDialog* pending) {
        webkit_script_dialog_close(pending);
      }),
      webkit_script_dialog_ref(dialog),
      +[](gpointer pending, GClosure*) {
        webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(pending));
      },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

GObjectPtr<GdkPixbuf> iconPixbuf(const WindowIcon& icon) {
  if (icon.rgba.empty()) return nullptr;
  // The pixels are static data compiled into the program; nothing to free.
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                        8, icon.width, icon.height, icon.width * 4,
                                                        nullptr, nullptr));
}

bool useCompositing(const char* requested, bool hasGpu) {
  const std::string_view choice = requested != nullptr ? requested : "";
  if (choice == "on") return true;
  if (choice == "off") return false;
  return hasGpu;
}

bool hasGpuRenderNode() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) found = true;
  }
  g_dir_close(dir);
  return found;
}

NavigationChoice chooseNavigation(std::string_view uri, bool newWindow) {
  const std::string scheme = lowerScheme(uri);
  if (scheme == "http" || scheme == "https") return NavigationChoice::OpenOutside;
  if (newWindow) return NavigationChoice::Block;
  if (scheme == kLocalScheme || scheme == "blob" || scheme == "data" || scheme == "about") {
    return NavigationChoice::Stay;
  }
  return NavigationChoice::Block;
}

void installApplicationMenu(GtkApplication* app, const AppContext& context) {
  const GActionEntry appActions[] = {
      {"about", aboutAction, nullptr, nullptr, nullptr, {}},
      {"quit", quitAction, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), appActions, G_N_ELEMENTS(appActions),
                                  const_cast<AppContext*>(&context));

  struct Shortcut {
    const char* action;
    std::initializer_list<const char*> keys;
  };
  const Shortcut shortcuts[] = {
      {"app.quit", {"<Primary>q"}},  {"win.close", {"<Primary>w"}},
      {"win.undo", {"<Primary>z"}},  {"win.redo", {"<Primary><Shift>z", "<Primary>y"}},
      {"win.cut", {"<Primary>x"}},   {"win.copy", {"<Primary>c"}},
      {"win.paste", {"<Primary>v"}}, {"win.select-all", {"<Primary>a"}},
      {"win.fullscreen", {"F11"}},   {"win.minimize", {"<Primary>m"}},
  };
  for (const auto& shortcut : shortcuts) {
    std::vector<const char*> keys(shortcut.keys);
    keys.push_back(nullptr);
    gtk_application_set_accels_for_action(app, shortcut.action, keys.data());
  }

  const auto menubar = buildMenubar(context);
  gtk_application_set_menubar(app, G_MENU_MODEL(menubar.get()));
}

gboolean MainWindow::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the web view's default
  }
  auto& self = *static_cast<MainWindow*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Our own reload into a fresh process passes; it is the first navigation
  // the new process asks about.
  const bool ownFreshLoad = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                            std::exchange(self.freshLoad_, false);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !ownFreshLoad &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
    // Every reload (the view's context menu, the page's own script) starts
    // the document over in a fresh web process, so memory stays flat however
    // often the player reloads.
    webkit_policy_decision_ignore(decision);
    self.startAfresh();
    return TRUE;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  switch (chooseNavigation(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case NavigationChoice::Stay:
      webkit_policy_decision_use(decision);
      break;
    case NavigationChoice::OpenOutside: {
      webkit_policy_decision_ignore(decision);
      GError* raw = nullptr;
      if (!gtk_show_uri_on_window(self.window(), uri, GDK_CURRENT_TIME, &raw)) {
        const GErrorPtr error(raw);
        std::cerr << "vornix: cannot open " << target << " in the browser: " << error->message
                  << "\n";
      }
      break;
    }
    case NavigationChoice::Block:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// A web process that crashed or ran out of memory takes the instrument's
// page with it: start the document again, unless the last such restart was
// moments ago (a document that fails at once would otherwise loop).
void MainWindow::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // our own fresh start
  auto& self = *static_cast<MainWindow*>(data);
  const char* what =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  constexpr gint64 kRecoveryPause = 5 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  if (self.lastRecovery_ != 0 && now - self.lastRecovery_ < kRecoveryPause) {
    std::cerr << "vornix: the page's web process " << what << " again; not restarting it\n";
    return;
  }
  self.lastRecovery_ = now;
  std::cerr << "vornix: the page's web process " << what << "; starting the page again\n";
  self.startAfresh();
}

void MainWindow::startAfresh() {
  if (freshStart_ != 0) return;
  freshStart_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto& self = *static_cast<MainWindow*>(data);
        self.freshStart_ = 0;
        WebKitWebView* view = self.view_.get();
        // Ends the current web process (if one runs) with all it holds; the
        // reload below starts a new one on the same history entry, so the
        // view's history never grows and offers no Back or Forward.
        webkit_web_view_terminate_web_process(view);
        if (webkit_back_forward_list_get_current_item(
                webkit_web_view_get_back_forward_list(view))) {
          self.freshLoad_ = true;
          webkit_web_view_reload(view);
        } else {
          webkit_web_view_load_uri(view, self.documentUrl_.c_str());
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

MainWindow::MainWindow(GtkApplication* app, const AppContext& context, WebKitWebContext* web)
    : context_(context),
      documentUrl_(std::string(kLocalScheme) + "://localhost" + context.window.document),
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
  webkit_settings_set_hardware_acceleration_policy(
      settings.get(), useCompositing(g_getenv("VORNIX_COMPOSITING"), hasGpuRenderNode())
                          ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                          : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The web view is created with its content manager, so that page services
  // can add their scripts and message handlers before the document loads.
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content_.get(),
                   "settings", settings.get(), nullptr))));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_.get()));

  installActions(*this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(windowStateChanged), nullptr);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(decidePolicy), this);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(showScriptDialog), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(webProcessTerminated), this);

  // Page services supplied by the host are installed here, one line each:
  // each takes the web view and its content manager (user scripts at
  // document start, script message handlers, evaluate_javascript on the
  // view) and returns an owning pointer kept in services_, so the service
  // lives exactly as long as this window.
  services_.push_back(installMidiBridge(view_.get(), content_.get()));
  services_.push_back(installMotionBridge(view_.get(), content_.get()));

  webkit_web_view_load_uri(view_.get(), documentUrl_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  if (context.window.focused) gtk_window_present(window_);
}

MainWindow::~MainWindow() {
  // Services first (newest first), while the view they talk to still exists.
  while (!services_.empty()) services_.pop_back();
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (freshStart_ != 0) g_source_remove(freshStart_);
}

void MainWindow::installActions(MainWindow& self) {
  g_action_map_add_action_entries(G_ACTION_MAP(self.window_), kWindowActions,
                                  G_N_ELEMENTS(kWindowActions), &self);
}

}  // namespace vornix
