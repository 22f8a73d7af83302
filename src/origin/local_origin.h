#pragma once
// The app-local origin: the private URL scheme from which the window's web
// view loads the instrument. `handleRequest` is a pure function from a URL to
// a response; `registerLocalOrigin` binds it to WebKit.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "origin/asset_table.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vornix {

inline constexpr std::string_view kLocalScheme = "vornix";
inline constexpr std::string_view kDocumentUrl = "vornix://localhost/index.html";

struct Response {
  int status = 0;
  std::string mediaType;
  std::vector<std::uint8_t> body;
};

// Percent-decodes `path`; byte sequences that are not UTF-8 become U+FFFD.
std::string percentDecode(std::string_view path);

// Answers one request on the origin from the asset table, following the
// fallback chain: the path, the path + ".html", the path + "/index.html", and
// finally "index.html"; 500 with a plain-text body when nothing is found.
Response handleRequest(std::string_view url, const AssetTable& assets);

// Registers the scheme on `context` (as secure, so the document is a secure
// context) and answers its requests from `assets`, which must outlive it.
void registerLocalOrigin(WebKitWebContext* context, const AssetTable& assets);

}  // namespace vornix
