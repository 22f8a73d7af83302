// SPDX-License-Identifier: GPL-3.0-or-later
#include "origin/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace vornix {

namespace embedded {
extern const unsigned char kIndexHtml[];
extern const std::size_t kIndexHtmlSize;
}  // namespace embedded

AssetTable AssetTable::embedded() {
  return AssetTable(Entries{
      {"/index.html",
       std::span<const std::uint8_t>(embedded::kIndexHtml, embedded::kIndexHtmlSize)},
  });
}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  // The map's transparent comparator lets the view be searched for without building a string.
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return brotliDecompress(found->second);
}

std::optional<std::vector<std::uint8_t>> brotliDecompress(
    std::span<const std::uint8_t> compressed) {
  struct DecoderFree {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
  };
  const std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  constexpr std::size_t kChunk = 4096;
  std::vector<std::uint8_t> result;
  result.reserve(compressed.size());
  std::array<std::uint8_t, kChunk> out{};
  std::size_t offset = 0;

  for (;;) {
    // Input is offered in pieces of at most 4096 bytes: an entry of 10000 bytes goes in as 4096,
    // 4096 and 1808.
    const std::size_t inputChunk = std::min(kChunk, compressed.size() - offset);
    std::size_t availableIn = inputChunk;
    const std::uint8_t* nextIn = compressed.data() + offset;
    BrotliDecoderResult status;
    do {
      // The output buffer is reused from its start on each pass, until the decoder has no more
      // output pending for this input.
      std::size_t availableOut = out.size();
      std::uint8_t* nextOut = out.data();
      status = BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut,
                                             &nextOut, nullptr);
      result.insert(result.end(), out.data(), nextOut);
    } while (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only what the decoder consumed. If a 5000-byte entry holds a stream ending at byte
    // 4990, the second piece leaves 10 bytes over, `offset` stops at 4990, and the entry is
    // refused.
    offset += inputChunk - availableIn;

    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      // A complete stream must use up the whole entry.
      if (offset != compressed.size()) return std::nullopt;
      return result;
    }
    if (status == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input.
    if (offset >= compressed.size()) return std::nullopt;
  }
}

}  // namespace vornix
