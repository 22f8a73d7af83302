// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_engine/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vornix::audio_engine {

namespace {

static_assert(std::endian::native == std::endian::little, "samples are written little-endian");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return table;
}

constexpr auto kDecode = decodeTable();

}  // namespace

std::string encodeSamples(const std::vector<float>& samples) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
  const size_t size = samples.size() * sizeof(float);
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = size - i; rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<float>> decodeSamples(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const size_t bytes = text.size() / 4 * 3 - padding;
  if (bytes % sizeof(float) != 0) return std::nullopt;
  std::vector<float> samples(bytes / sizeof(float));
  auto* out = reinterpret_cast<unsigned char*>(samples.data());
  size_t at = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    const bool last = i + 4 == text.size();
    for (size_t k = 0; k < 4; ++k) {
      const char ch = text[i + k];
      int8_t d = kDecode[static_cast<unsigned char>(ch)];
      if (ch == '=' && last && k >= 4 - padding) d = 0;
      if (d < 0) return std::nullopt;
      v = v << 6 | uint32_t(d);
    }
    const unsigned char group[3] = {static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v)};
    const size_t n = last ? 3 - padding : 3;
    std::memcpy(out + at, group, n);
    at += n;
  }
  return samples;
}

}  // namespace vornix::audio_engine
