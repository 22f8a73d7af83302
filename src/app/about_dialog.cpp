// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/about_dialog.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "window/window_icon.h"

namespace vornix {

void showAboutDialog(const AppContext& context) {
  GtkApplication* app = GTK_APPLICATION(g_application_get_default());
  // Without a default application or an active window the parent stays null, and the dialog opens
  // without one.
  GtkWindow* parent = app ? gtk_application_get_active_window(app) : nullptr;

  std::vector<const char*> authors;
  // Binding by reference matters: the list keeps pointers into the context's own strings, and a
  // copied author would leave them dangling. GTK reads up to the closing null.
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

}  // namespace vornix
