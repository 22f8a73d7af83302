// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/navigation_policy.h"

#include <glib.h>

#include <iostream>
#include <string>

#include "common/gobject_ptr.h"
#include "origin/local_origin.h"

namespace vornix {
namespace {

std::string lowerScheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = g_ascii_tolower(c);
  return scheme;
}

}  // namespace

NavigationChoice chooseNavigation(std::string_view uri, bool newWindow) {
  const std::string scheme = lowerScheme(uri);
  if (scheme == "http" || scheme == "https") return NavigationChoice::OpenOutside;
  // Comes after the http test, so a web link asking for a new window still opens outside, while a
  // blob: one is refused.
  if (newWindow) return NavigationChoice::Block;
  if (scheme == kLocalScheme || scheme == "blob" || scheme == "data" || scheme == "about") {
    return NavigationChoice::Stay;
  }
  return NavigationChoice::Block;
}

void applyNavigationChoice(GtkWindow* window, WebKitPolicyDecision* decision,
                           WebKitNavigationAction* action, bool newWindow) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  switch (chooseNavigation(target, newWindow)) {
    case NavigationChoice::Stay:
      webkit_policy_decision_use(decision);
      break;
    case NavigationChoice::OpenOutside: {
      webkit_policy_decision_ignore(decision);
      GError* raw = nullptr;
      // uri is not null here: a null one became an empty target, which never yields OpenOutside.
      if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &raw)) {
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
}

}  // namespace vornix
