// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The asset table: a read-only map from an absolute path key to the
// Brotli-compressed bytes of one embedded file. Each lookup decompresses
// afresh into its own buffer; a damaged entry yields nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornix {

class AssetTable {
 public:
  using Entries = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

  AssetTable() = default;
  explicit AssetTable(Entries entries) : entries_(std::move(entries)) {}

  // The table built into the program: the one entry "/index.html".
  static AssetTable embedded();

  // The decompressed bytes of `key` (exact, case-sensitive match), or nothing
  // when the key is absent or its bytes do not decompress.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

// Decompresses one complete Brotli stream; nothing on any decoding error,
// truncation or trailing garbage.
std::optional<std::vector<std::uint8_t>> brotliDecompress(std::span<const std::uint8_t> compressed);

}  // namespace vornix
