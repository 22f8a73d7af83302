// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>

#include "app/application_menu.h"
#include "app/shortcuts_window.h"

namespace vornix {
namespace {

// An accelerator's key (lower case) and whether it carries a modifier, read
// without a display (GTK's own parser needs one for <Primary>).
struct Parsed {
  guint key = GDK_KEY_VoidSymbol;
  bool modified = false;
};

Parsed parse(const char* accelerator) {
  const char* name = std::strrchr(accelerator, '>');
  const bool modified = name != nullptr;
  return {gdk_keyval_to_lower(gdk_keyval_from_name(modified ? name + 1 : accelerator)), modified};
}

// The instrument's keys reach the page only if they are plain keys that GTK
// knows and that no menu shortcut takes first: a plain-key accelerator of a
// menu command would swallow the key before the web view sees it.
TEST(Shortcuts, InstrumentKeysArePlainAndNoMenuShortcutTakesThem) {
  ASSERT_FALSE(instrumentKeys().empty());
  for (const auto& key : instrumentKeys()) {
    const Parsed parsed = parse(key.accelerator);
    EXPECT_NE(parsed.key, guint(GDK_KEY_VoidSymbol)) << key.accelerator;
    EXPECT_FALSE(parsed.modified) << key.accelerator;
    for (const auto& menu : menuShortcuts()) {
      for (const char* const* accel = menu.keys; *accel != nullptr; ++accel) {
        const Parsed other = parse(*accel);
        EXPECT_FALSE(other.key == parsed.key && !other.modified)
            << menu.action << " takes " << key.accelerator;
      }
    }
  }
}

TEST(Shortcuts, EveryMenuShortcutParsesAndCarriesAModifierOrIsAFunctionKey) {
  for (const auto& menu : menuShortcuts()) {
    ASSERT_NE(menu.keys[0], nullptr) << menu.action;
    for (const char* const* accel = menu.keys; *accel != nullptr; ++accel) {
      const Parsed parsed = parse(*accel);
      EXPECT_NE(parsed.key, guint(GDK_KEY_VoidSymbol)) << *accel;
      const bool functionKey = parsed.key >= GDK_KEY_F1 && parsed.key <= GDK_KEY_F35;
      EXPECT_TRUE(parsed.modified || functionKey) << *accel;
    }
  }
  // The shortcuts window itself is on Ctrl+? (Ctrl+Shift+/ on most layouts).
  bool listed = false;
  for (const auto& menu : menuShortcuts())
    listed = listed || (std::strcmp(menu.action, "app.shortcuts") == 0 &&
                        std::strcmp(menu.keys[0], "<Primary>question") == 0);
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace vornix
