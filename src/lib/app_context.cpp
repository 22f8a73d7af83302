/*
 * Fills in only the embedded asset table; other fields keep their member defaults.
 */
#include "lib/app_context.h"

namespace vornix {

AppContext buildAppContext() {
  AppContext context;
  context.assets = AssetTable::embedded();
  return context;
}

}  // namespace vornix
