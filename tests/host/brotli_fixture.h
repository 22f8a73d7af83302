// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Compresses test fixtures with Brotli, the form the asset table stores:
// shared by the host tests and the fuzz targets that build their own tables.

#include <brotli/encode.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vornix::fixtures {

// `bytes` as one Brotli stream at `quality` (0–11), or empty when the encoder
// refuses, which a test then sees as a stream that does not decode.
inline std::vector<std::uint8_t> brotliCompress(const std::uint8_t* bytes, std::size_t size,
                                                int quality = 11,
                                                BrotliEncoderMode mode = BROTLI_MODE_TEXT) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(size) + 16);
  std::size_t written = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, size, bytes, &written,
                             out.data())) {
    return {};
  }
  out.resize(written);
  return out;
}

inline std::vector<std::uint8_t> brotliCompress(std::string_view text, int quality = 11) {
  return brotliCompress(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), quality);
}

}  // namespace vornix::fixtures
