// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The app-local origin: the private URL scheme from which the window's web
// view loads the instrument. `handleRequest` is a pure function from a URL to
// a response; `registerLocalOrigin` binds it to WebKit.

#include <cstdint>
#include <functional>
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

// A plain-text response of `text` (UTF-8).
Response textResponse(int status, std::string_view text);

// Percent-decodes `path`; byte sequences that are not UTF-8 become U+FFFD.
std::string percentDecode(std::string_view path);

// Answers one request on the origin from the asset table, following the
// fallback chain: the path, the path + ".html", the path + "/index.html", and
// finally "index.html"; 500 with a plain-text body when nothing is found.
Response handleRequest(std::string_view url, const AssetTable& assets);

// A request as a host service on the origin sees it: the method, the
// percent-decoded path and the body.
struct OriginRequest {
  std::string_view method;
  std::string_view path;
  std::string_view body;
};

// A host service answering the requests whose path starts with `prefix`.
struct OriginService {
  std::string prefix;
  std::function<Response(const OriginRequest&)> answer;
};

// The largest request body a service is given; a longer one is refused (413).
inline constexpr std::size_t kMaxOriginBodyBytes = 1024 * 1024;

// The path of `url` as the origin sees it: without scheme, authority, query
// and fragment, percent-decoded, starting with "/".
std::string originPath(std::string_view url);

// Registers the scheme on `context` (as secure, so the document is a secure
// context) and answers its requests from `assets`, which must outlive it, or
// from the service whose prefix the path starts with.
void registerLocalOrigin(WebKitWebContext* context, const AssetTable& assets,
                         std::vector<OriginService> services = {});

}  // namespace vornix
