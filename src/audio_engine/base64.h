// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Samples as base64 text (RFC 4648, with padding): each channel's floats as
// little-endian IEEE 754 single precision, which is how a page writes a
// Float32Array's bytes. A fifth of the size of the same samples as JSON
// numbers, and exact.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::audio_engine {

std::string encodeSamples(const std::vector<float>& samples);

/** Nothing when `text` is not base64 of a whole number of floats. */
std::optional<std::vector<float>> decodeSamples(std::string_view text);

}  // namespace vornix::audio_engine
