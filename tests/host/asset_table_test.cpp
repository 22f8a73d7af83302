// SPDX-License-Identifier: GPL-3.0-or-later
#include "origin/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brotli_fixture.h"

namespace vornix {
namespace {

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, int quality = 11) {
  auto out = fixtures::brotliCompress(data.data(), data.size(), quality, BROTLI_MODE_GENERIC);
  EXPECT_FALSE(out.empty());
  return out;
}

std::vector<std::uint8_t> randomBytes(std::size_t n) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(AssetTable, DecodesWholeStreamsAndRejectsDamagedOnes) {
  // Incompressible data makes the stream span many 4096-byte input chunks;
  // repetitive data makes a short stream expand over many output chunks.
  const auto noisy = randomBytes(50'000);
  const std::vector<std::uint8_t> repetitive(300'000, 'a');
  const std::vector<std::uint8_t> empty;
  for (const auto* original : {&noisy, &repetitive, &empty}) {
    const auto stream = compress(*original);
    EXPECT_EQ(brotliDecompress(stream), *original);

    auto truncated = stream;
    truncated.pop_back();
    EXPECT_EQ(brotliDecompress(truncated), std::nullopt) << "truncated, size " << original->size();

    auto trailing = stream;
    trailing.push_back(0);
    EXPECT_EQ(brotliDecompress(trailing), std::nullopt)
        << "trailing byte, size " << original->size();
  }
  EXPECT_EQ(brotliDecompress({}), std::nullopt);

  auto flipped = compress(noisy);
  flipped[flipped.size() / 2] ^= 0x55;
  const auto damaged = brotliDecompress(flipped);
  EXPECT_TRUE(!damaged || *damaged != noisy);
}

TEST(AssetTable, LooksUpExactKeysOnly) {
  const auto stream = compress({'h', 'i'});
  const AssetTable assets({{"/index.html", stream}});
  EXPECT_EQ(assets.lookup("/index.html"), (std::vector<std::uint8_t>{'h', 'i'}));
  for (const char* key : {"index.html", "/Index.html", "/index.html ", "/index.htm", ""}) {
    EXPECT_EQ(assets.lookup(key), std::nullopt) << key;
  }
}

TEST(AssetTable, EmbeddedDocumentIsAStrongBrotliStreamOfTheBuiltPage) {
  const AssetTable assets = AssetTable::embedded();
  const auto& stored = assets.entries().at("/index.html");
  // The stream header's window size: a 1 bit, then 3 bits n with WBITS = 17 + n,
  // so a 22-bit window reads 1011 in the first byte's low bits.
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored[0] & 0x0F, 0x0B);
  const auto decoded = assets.lookup("/index.html");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_LT(stored.size(), decoded->size() / 3) << "the document is stored compressed";
}

}  // namespace
}  // namespace vornix
