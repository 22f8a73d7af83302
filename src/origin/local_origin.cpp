// SPDX-License-Identifier: GPL-3.0-or-later
#include "origin/local_origin.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <optional>

#include "common/gobject_ptr.h"

namespace vornix {
namespace {

// Gives -1 for a character that is not a hex digit, which `percentDecode` tests before it uses the
// value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rewrites `bytes` as valid UTF-8: each byte that does not belong to a valid
// character (a NUL byte included) becomes U+FFFD.
std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* cursor = bytes.data();
  const char* end = bytes.data() + bytes.size();
  while (cursor < end) {
    const char* invalid = nullptr;
    // With an explicit length a NUL counts as invalid. `invalid` is set to the first bad byte, or
    // to `end` when the rest is valid, so the text before it can be copied as it is.
    g_utf8_validate(cursor, end - cursor, &invalid);
    out.append(cursor, invalid);
    if (invalid == end) break;
    // These three bytes are U+FFFD in UTF-8. A character cut short after two of its three bytes
    // gives two of them, one for each byte.
    out.append("\xEF\xBF\xBD");
    // Skip the one byte that could not start or continue a character.
    cursor = invalid + 1;
  }
  return out;
}

std::string mediaTypeFor(std::string_view key) {
  struct Known {
    std::string_view extension;
    std::string_view mediaType;
  };
  static constexpr Known kKnown[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".json", "application/json"}, {".wasm", "application/wasm"},
  };
  for (const auto& known : kKnown) {
    // Compared with case, on the end of the key only; ".json" does not end with ".js", so the
    // order of the table does not matter.
    if (key.ends_with(known.extension)) return std::string(known.mediaType);
  }
  return "application/octet-stream";
}

}  // namespace

Response textResponse(int status, std::string_view text) {
  return Response{status, "text/plain; charset=utf-8",
                  std::vector<std::uint8_t>(text.begin(), text.end())};
}

std::string percentDecode(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A "%" without two hex digits after it, as in "%zz" or a final "%2", stays in the text as it
    // is.
    if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 &&
        hexValue(path[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      bytes.push_back(static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2])));
      // Skips the two digits, and the decoded byte is not looked at again: "%2541" becomes "%41",
      // not "A".
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  // Checked only after all escapes are decoded, since one character may span several of them, as
  // "%C3%A9" does.
  return toValidUtf8(bytes);
}

std::string originPath(std::string_view url) {
  // 1. Query and fragment play no part.
  url = url.substr(0, url.find_first_of("?#"));
  // 2. Remove the scheme and authority.
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  }
  // 3. Percent-decode.
  std::string decoded = percentDecode(url);
  if (decoded.starts_with('/')) return decoded;
  // An empty path, as from a URL with nothing after its authority, becomes "/".
  return '/' + decoded;
}

Response handleRequest(std::string_view url, const AssetTable& assets) {
  // 1 to 3 as above; 4. the leading "/" goes, and nothing left means the document.
  std::string path = originPath(url).substr(1);
  if (path.empty()) path = "index.html";

  // 5. The fallback chain.
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                 std::string("index.html")};
  // For "/about" the keys tried are "/about", "/about.html", "/about/index.html" and
  // "/index.html".
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string key = "/" + candidates[i];
    if (auto bytes = assets.lookup(key)) {
      // The media type comes from the key that was found, not the one requested, so "/about"
      // answered by the document is "text/html". A fallback still has status 200.
      return Response{200, mediaTypeFor(key), std::move(*bytes)};
    }
    if (i + 1 < candidates.size()) {
      g_debug("Asset `%s` not found; fallback to %s", candidates[i].c_str(),
              candidates[i + 1].c_str());
    }
  }
  // 7. Not even the document: the table is damaged.
  constexpr std::string_view kMessage = "The instrument's document could not be loaded.";
  return Response{500, "text/plain", std::vector<std::uint8_t>(kMessage.begin(), kMessage.end())};
}

namespace {

// The user data of the scheme's handler, deleted by the destroy callback given at registration.
struct Origin {
  const AssetTable& assets;
  std::vector<OriginService> services;
};

// The request's body, read whole; nothing when it is longer than the limit.
std::optional<std::string> readBody(WebKitURISchemeRequest* request) {
  const GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  // A request without a body counts as an empty body, not as a refusal.
  if (!stream) return body;
  char buffer[16 * 1024];
  for (;;) {
    const gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (got < 0) return std::nullopt;
    if (got == 0) return body;
    body.append(buffer, static_cast<std::size_t>(got));
    // Checked after each read, so the buffer can exceed the limit by at most one 16 KiB piece; a
    // body of exactly 1048576 bytes passes.
    if (body.size() > kMaxOriginBodyBytes) return std::nullopt;
  }
}

Response answer(WebKitURISchemeRequest* request, const Origin& origin) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = originPath(uri);
  // Services are tried in the order given, so where prefixes overlap the earlier one wins.
  for (const auto& service : origin.services) {
    if (!path.starts_with(service.prefix)) continue;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const auto body = readBody(request);
    if (!body) {
      constexpr std::string_view kTooLarge = "request too large";
      return Response{413, "text/plain",
                      std::vector<std::uint8_t>(kTooLarge.begin(), kTooLarge.end())};
    }
    // The request only views `path` and `body`, which end with this function; a service must copy
    // what it wants to keep.
    return service.answer(OriginRequest{method != nullptr ? method : "GET", path, *body});
  }
  // Passes the raw URI, because `handleRequest` decodes it itself and a decoded path would be
  // decoded twice.
  return handleRequest(uri, origin.assets);
}

}  // namespace

void registerLocalOrigin(WebKitWebContext* context, const AssetTable& assets,
                         std::vector<OriginService> services) {
  const std::string scheme(kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        Response response = answer(request, *static_cast<const Origin*>(data));
        // Copies the body, since WebKit may read the stream after `response` is gone.
        const GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
        const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        const GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(
            stream.get(), static_cast<gint64>(response.body.size())));
        webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
        webkit_uri_scheme_response_set_content_type(reply.get(), response.mediaType.c_str());
        // Also as a header, which the page's fetch() reads (it sees no other).
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", response.mediaType.c_str());
        webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes it
        webkit_uri_scheme_request_finish_with_response(request, reply.get());
      },
      std::make_unique<Origin>(Origin{assets, std::move(services)}).release(),
      [](gpointer data) { std::unique_ptr<Origin>(static_cast<Origin*>(data)).reset(); });
}

}  // namespace vornix
