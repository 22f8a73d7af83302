#pragma once
// The AppContext: the build-time record of everything the application is.
// Built once on the context thread, then moved into the window shell.

#include <string>

#include "lib/asset_table.h"

namespace vornix {

struct WindowSettings {
  std::string label = "main";
  std::string title = "Vornix";
  int width = 800;   // logical pixels
  int height = 600;  // logical pixels
  bool resizable = true;
};

struct AppContext {
  std::string productName = "Vornix";
  std::string identifier = "com.vornix.dev";
  WindowSettings window;
  AssetTable assets;
};

// Builds the context from the data compiled into the program.
AppContext buildAppContext();

}  // namespace vornix
