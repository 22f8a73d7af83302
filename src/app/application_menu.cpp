#include "app/application_menu.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/about_dialog.h"
#include "common/gobject_ptr.h"

namespace vornix {
namespace {

void aboutAction(GSimpleAction*, GVariant*, gpointer data) {
  showAboutDialog(*static_cast<const AppContext*>(data));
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

}  // namespace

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

}  // namespace vornix
