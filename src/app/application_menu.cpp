// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application_menu.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "app/about_dialog.h"
#include "app/shortcuts_window.h"
#include "common/gobject_ptr.h"

namespace vornix {
namespace {

void aboutAction(GSimpleAction*, GVariant*, gpointer data) {
  showAboutDialog(*static_cast<const AppContext*>(data));
}

void shortcutsAction(GSimpleAction*, GVariant*, gpointer data) {
  showShortcutsWindow(gtk_application_get_active_window(static_cast<GtkApplication*>(data)));
}

// Ends the main loop without destroying the window; run() in run.cpp relies on that to let the
// page finish its work before taking the window down.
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
  submenu("_File", {section({{"New", "win.new-preset"},
                             {"Open Preset…", "win.open-preset"},
                             {"Save Preset…", "win.save-preset"}}),
                    section({{"Close Window", "win.close"}})});
  submenu("_Edit", {section({{"Undo", "win.undo"}, {"Redo", "win.redo"}}),
                    section({{"Cut", "win.cut"}, {"Copy", "win.copy"}, {"Paste", "win.paste"}}),
                    section({{"Select All", "win.select-all"}})});
  // View › Animation: the look's three animations, as radio items of the
  // window's stateful action.
  const GObjectPtr<GMenu> animation(g_menu_new());
  for (const auto& [label, choice] : {std::pair{"Full", "full"}, std::pair{"Calm", "calm"},
                                      std::pair{"Follow the Desktop", "desktop"}}) {
    const GObjectPtr<GMenuItem> item(g_menu_item_new(label, nullptr));
    g_menu_item_set_action_and_target_value(item.get(), "win.animation",
                                            g_variant_new_string(choice));
    g_menu_append_item(animation.get(), item.get());
  }
  GMenu* animationSection = g_menu_new();
  g_menu_append_submenu(animationSection, "_Animation", G_MENU_MODEL(animation.get()));
  submenu("_View", {section({{"Full Screen", "win.fullscreen"}}), G_MENU_MODEL(animationSection)});
  submenu("_Window", {section({{"Minimize", "win.minimize"}})});
  submenu("_Help", {section({{"Keyboard Shortcuts", "app.shortcuts"}}),
                    section({{about.c_str(), "app.about"}})});
  return menubar;
}

// The order here is the order menuShortcuts hands out. Each key list must end in null within its
// three slots: Redo fills two and leaves the third as the end mark.
constexpr MenuShortcut kMenuShortcuts[] = {
    {"app.quit", "Window", "Quit", {"<Primary>q", nullptr}},
    {"win.close", "Window", "Close the window", {"<Primary>w", nullptr}},
    {"win.fullscreen", "Window", "Full screen", {"F11", nullptr}},
    {"win.minimize", "Window", "Minimize", {"<Primary>m", nullptr}},
    {"app.shortcuts", "Window", "Keyboard shortcuts", {"<Primary>question", nullptr}},
    {"win.new-preset",
     "Presets",
     "Return every control to its starting value",
     {"<Primary>n", nullptr}},
    {"win.open-preset", "Presets", "Open a preset", {"<Primary>o", nullptr}},
    {"win.save-preset", "Presets", "Save the settings as a preset", {"<Primary>s", nullptr}},
    {"win.undo", "Editing", "Undo", {"<Primary>z", nullptr}},
    {"win.redo", "Editing", "Redo", {"<Primary><Shift>z", "<Primary>y", nullptr}},
    {"win.cut", "Editing", "Cut", {"<Primary>x", nullptr}},
    {"win.copy", "Editing", "Copy", {"<Primary>c", nullptr}},
    {"win.paste", "Editing", "Paste", {"<Primary>v", nullptr}},
    {"win.select-all", "Editing", "Select all", {"<Primary>a", nullptr}},
};

}  // namespace

std::span<const MenuShortcut> menuShortcuts() { return kMenuShortcuts; }

void installApplicationMenu(GtkApplication* app, const AppContext& context) {
  const GActionEntry appActions[] = {
      {"about", aboutAction, nullptr, nullptr, nullptr, {}},
      {"quit", quitAction, nullptr, nullptr, nullptr, {}},
  };
  // The cast drops const only to fit gpointer; aboutAction restores it and just reads.
  g_action_map_add_action_entries(G_ACTION_MAP(app), appActions, G_N_ELEMENTS(appActions),
                                  const_cast<AppContext*>(&context));
  // Registered separately because one call passes the same user data to all its entries, and
  // shortcutsAction needs the application where aboutAction needs the context.
  const GActionEntry shortcutsEntry[] = {
      {"shortcuts", shortcutsAction, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), shortcutsEntry, 1, app);

  for (const auto& shortcut : kMenuShortcuts)
    gtk_application_set_accels_for_action(app, shortcut.action, shortcut.keys);

  const auto menubar = buildMenubar(context);
  // The application takes its own reference, so the local pointer may let go on return.
  gtk_application_set_menubar(app, G_MENU_MODEL(menubar.get()));
}

}  // namespace vornix
