// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/app_context.h"

#include <charconv>
#include <stdexcept>

#include "config/version.h"

namespace vornix {

namespace embedded {
extern const unsigned char kWindowIcon[];
extern const std::size_t kWindowIconSize;
extern const int kWindowIconWidth;
extern const int kWindowIconHeight;
}  // namespace embedded

namespace {

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool isNumeric(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric core part: digits only, no leading zero unless it is "0".
std::optional<unsigned> parseCorePart(std::string_view part) {
  if (!isNumeric(part) || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still overflow: 4294967296 does not fit a 32-bit unsigned and is refused, not
  // wrapped.
  if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones in a
// pre-release carry no leading zero.
bool validIdentifiers(std::string_view text, bool preRelease) {
  if (text.empty()) return false;
  for (;;) {
    const auto dot = text.find('.');
    // Without a further dot this takes the rest of the text, so the last identifier passes the
    // same checks before the loop returns.
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return false;
    for (const char c : part) {
      if (!isIdentifierChar(c)) return false;
    }
    // As a pre-release "01" fails here, while "0" and "0a" pass; as a build "01" passes too.
    if (preRelease && isNumeric(part) && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot the text is empty, and the next round refuses it as an empty
    // identifier: "a." fails.
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) {
  SemanticVersion version;
  // The build must come off first because it may hold a '-' itself: in "1.2.3+a-b" a search for
  // the dash would otherwise cut inside the build.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!validIdentifiers(text.substr(plus + 1), false)) return std::nullopt;
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  // The first dash ends the core and later ones belong to the pre-release: "1.0.0-a-b" gives
  // "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!validIdentifiers(text.substr(dash + 1), true)) return std::nullopt;
    version.preRelease = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  unsigned* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto value = parseCorePart(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

AppContext buildAppContext() {
  AppContext context;
  context.identity = Identity{
      .productName = "Vornix",
      .version = std::string(kVersion),
      .identifier = "com.vornix.dev",
  };

  const auto version = parseSemanticVersion(context.identity.version);
  if (!version) {
    throw std::runtime_error("the version \"" + context.identity.version +
                             "\" is not a semantic version");
  }
  context.package = PackageInfo{
      .name = context.identity.productName,
      .version = *version,
      .authors = {"you"},
      .description = "A one-voice phase-modulation synthesizer, played live.",
  };

  context.window = WindowSettings{
      .label = "main",
      .title = context.identity.productName,
      .document = "/index.html",
      .width = 800,
      .height = 600,
  };

  // Four bytes a pixel: 32 by 32 needs 4096. The signs are tested first, since a negative int
  // would turn into a huge size_t in the product.
  if (embedded::kWindowIconWidth <= 0 || embedded::kWindowIconHeight <= 0 ||
      embedded::kWindowIconSize != static_cast<std::size_t>(embedded::kWindowIconWidth) *
                                       static_cast<std::size_t>(embedded::kWindowIconHeight) * 4) {
    throw std::runtime_error("the default window icon is not a complete RGBA image");
  }
  // The span borrows the embedded array without copying it; that array has static storage, so the
  // context may be moved freely.
  context.icon = WindowIcon{
      .width = embedded::kWindowIconWidth,
      .height = embedded::kWindowIconHeight,
      .rgba = std::span<const std::uint8_t>(embedded::kWindowIcon, embedded::kWindowIconSize),
  };

  context.assets = AssetTable::embedded();
  return context;
}

}  // namespace vornix
