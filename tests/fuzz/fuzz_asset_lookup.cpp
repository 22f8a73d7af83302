// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the asset table's Brotli decoding with arbitrary, damaged streams.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "origin/asset_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const vornix::AssetTable assets(
      vornix::AssetTable::Entries{{"/index.html", std::span<const std::uint8_t>(data, size)}});
  // A damaged entry yields nothing; either answer is fine, a crash is not.
  const auto bytes = assets.lookup("/index.html");
  if (bytes && bytes->size() > (size_t{64} << 20)) std::abort();
  return 0;
}
