// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shortcuts_window.h"

#include <string>

#include "app/application_menu.h"

namespace vornix {
namespace {

// Generated at build time from the page's key table (document/ui/key_table.js).
constexpr InstrumentKey kInstrumentKeys[] = {
#include "app/instrument_keys.inc"
};

// The containers below take ownership of each floating child they are given.
GtkWidget* shortcut(const std::string& accelerator, const char* title) {
  return GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "accelerator", accelerator.c_str(),
                                 "title", title, "visible", TRUE, nullptr));
}

GtkWidget* group(const char* title) {
  return GTK_WIDGET(
      g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", title, "visible", TRUE, nullptr));
}

}  // namespace

std::span<const InstrumentKey> instrumentKeys() { return kInstrumentKeys; }

// The parent's shortcuts window, kept while the parent lives.
constexpr char kShortcutsWindowKey[] = "vornix-shortcuts-window";

void showShortcutsWindow(GtkWindow* parent) {
  // One window, made once and hidden when closed: destroying it while the
  // accessibility bus still asks about its widgets makes GTK's accessibility
  // code warn about widgets that are gone.
  if (parent != nullptr) {
    if (auto* shown =
            static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(parent), kShortcutsWindowKey))) {
      gtk_window_present(GTK_WINDOW(shown));
      return;
    }
  }
  GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name", "main",
                                               "title", "Vornix", "visible", TRUE, nullptr));

  GtkWidget* instrument = group("Instrument (when no list has the focus)");
  for (const auto& key : instrumentKeys())
    gtk_container_add(GTK_CONTAINER(instrument), shortcut(key.accelerator, key.title));
  gtk_container_add(GTK_CONTAINER(section), instrument);

  // Menu shortcuts come grouped in order: a new group starts where the name changes.
  GtkWidget* current = nullptr;
  std::string currentName;
  for (const auto& menu : menuShortcuts()) {
    if (current == nullptr || currentName != menu.group) {
      currentName = menu.group;
      current = group(menu.group);
      gtk_container_add(GTK_CONTAINER(section), current);
    }
    std::string accelerators;
    for (const char* const* key = menu.keys; *key != nullptr; ++key) {
      if (!accelerators.empty()) accelerators += ' ';
      accelerators += *key;
    }
    gtk_container_add(GTK_CONTAINER(current), shortcut(accelerators, menu.title));
  }

  // A toplevel belongs to GTK once created; closing it destroys it.
  GtkWidget* window = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "title",
                                              "Keyboard Shortcuts", "modal", TRUE, nullptr));
  gtk_container_add(GTK_CONTAINER(window), section);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  if (parent != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    g_object_set_data(G_OBJECT(parent), kShortcutsWindowKey, window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       g_object_set_data(G_OBJECT(data), kShortcutsWindowKey, nullptr);
                     }),
                     parent);
  }
  gtk_widget_show(window);
}

}  // namespace vornix
