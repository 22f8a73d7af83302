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

void showShortcutsWindow(GtkWindow* parent) {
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
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  gtk_widget_show(window);
}

}  // namespace vornix
