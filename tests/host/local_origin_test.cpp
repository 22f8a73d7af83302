// SPDX-License-Identifier: GPL-3.0-or-later
#include "origin/local_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brotli_fixture.h"

namespace vornix {
namespace {

// The fixture helper returns an empty vector when the encoder refuses; the check here reports that
// as a failure of the setup, not of the code under test.
std::vector<std::uint8_t> compress(std::string_view text) {
  auto out = fixtures::brotliCompress(text);
  EXPECT_FALSE(out.empty());
  return out;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Small tables built in the test, so every branch of the fallback chain shows.
struct Fixture {
  // Members are initialised in the order they are declared: documentBr reads document, and damaged
  // copies documentBr, so these three must stay in this order.
  std::string document = "<!DOCTYPE html><title>doc</title>" + std::string(3000, 'x');
  std::vector<std::uint8_t> documentBr = compress(document);
  std::vector<std::uint8_t> pageBr = compress("page");
  std::vector<std::uint8_t> nestedBr = compress("nested");
  std::vector<std::uint8_t> styleBr = compress("body{}");
  std::vector<std::uint8_t> damaged = [this] {
    auto bytes = documentBr;
    bytes.resize(bytes.size() / 2);  // truncated stream
    return bytes;
  }();
  // Unlike damaged, which starts as a valid stream and stops halfway, these bytes are not made
  // from a stream at all.
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37};

  // "/broken.html" is present but cannot be decoded, which is different from a path with no entry.
  // The last key is stored as decoded UTF-8, so the URL must be decoded before the lookup.
  AssetTable healthy() const {
    return AssetTable({{"/index.html", documentBr},
                       {"/page.html", pageBr},
                       {"/dir/index.html", nestedBr},
                       {"/style.css", styleBr},
                       {"/broken.html", damaged},
                       {"/caf\xC3\xA9.html", pageBr}});
  }
};

TEST(LocalOrigin, AnswersEveryRequestThroughTheFallbackChain) {
  const Fixture f;
  const AssetTable assets = f.healthy();
  struct Case {
    std::string url;
    std::string body;
    std::string mediaType;
  };
  const std::string doc = f.document;
  // The path ends at the first "?" or "#", whichever comes first. "/page" misses as it stands and
  // hits "/page.html"; "/dir" misses twice and hits "/dir/index.html". Scheme and host take no
  // part in the lookup, and an empty URL still gets the document.
  const Case cases[] = {
      {"vornix://localhost/index.html", doc, "text/html"},
      {"vornix://localhost/", doc, "text/html"},
      {"vornix://localhost", doc, "text/html"},
      {"vornix://localhost/index.html?x=1#top", doc, "text/html"},
      {"vornix://localhost/page.html#top?x=1", "page", "text/html"},
      {"vornix://localhost/?page.html", doc, "text/html"},
      {"vornix://localhost/index", doc, "text/html"},
      {"vornix://localhost/page", "page", "text/html"},
      {"vornix://localhost/dir", "nested", "text/html"},
      {"vornix://localhost/dir/", doc, "text/html"},  // "dir/" + ".html" / "/index.html" miss
      {"vornix://localhost/missing/page.css", doc, "text/html"},
      {"vornix://localhost/style.css", "body{}", "text/css"},
      {"vornix://localhost/INDEX.HTML", doc, "text/html"},  // case-sensitive: falls back
      {"vornix://localhost/index%2Ehtml", doc, "text/html"},
      {"vornix://localhost/p%61ge%2ehtml", "page", "text/html"},
      {"vornix://localhost/caf%C3%A9", "page", "text/html"},
      {"vornix://localhost/%2Fpage.html", doc, "text/html"},  // "//page.html" is no key
      {"vornix://localhost/broken.html", doc, "text/html"},   // damaged entry = missing
      {"vornix://localhost/broken", doc, "text/html"},
      {"vornix://localhost/%", doc, "text/html"},
      {"vornix://localhost/%zz%4", doc, "text/html"},
      {"vornix://localhost/%C3%28%FF%00", doc, "text/html"},  // invalid UTF-8 and NUL
      {"vornix://localhost/caf%E9", doc, "text/html"},        // Latin-1, not UTF-8
      {"vornix://otherhost/page.html", "page", "text/html"},
      {"", doc, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Response response = handleRequest(c.url, assets);
    // A miss is answered with 200 and the document, not 404, so the body is what tells a hit from
    // a fallback.
    EXPECT_EQ(response.status, 200);
    // The type follows the entry that was served, not the path asked for: "/missing/page.css"
    // yields text/html.
    EXPECT_EQ(response.mediaType, c.mediaType);
    EXPECT_EQ(text(response.body), c.body);
  }
}

TEST(LocalOrigin, AnswersWith500WhenNotEvenTheDocumentDecodes) {
  const Fixture f;
  // The root document is absent, truncated, garbage or zero bytes long. In the third table another
  // entry is intact, but it must not be served in the document's place.
  const AssetTable tables[] = {
      AssetTable(),
      AssetTable({{"/index.html", f.damaged}}),
      AssetTable({{"/index.html", f.garbage}, {"/other.html", f.pageBr}}),
      AssetTable({{"/index.html", std::span<const std::uint8_t>()}}),
  };
  for (const auto& assets : tables) {
    // One URL names the document directly and the other reaches it through the fallback; both must
    // end in the same error.
    for (const char* url : {"vornix://localhost/index.html", "vornix://localhost/missing"}) {
      SCOPED_TRACE(url);
      const Response response = handleRequest(url, assets);
      EXPECT_EQ(response.status, 500);
      EXPECT_EQ(response.mediaType, "text/plain");
      EXPECT_FALSE(response.body.empty());
    }
  }
}

TEST(LocalOrigin, PercentDecodingKeepsValidTextAndReplacesInvalidBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Escapes become bytes first and UTF-8 is checked afterwards, so %e2%82%ac joins into one
  // character. In %C3%28 the first byte wants a continuation that 0x28 is not: it becomes U+FFFD
  // and the "(" survives. Incomplete or non-hex escapes stay as typed, and NUL is replaced
  // although it is valid UTF-8.
  const Case cases[] = {
      {"/index%2Ehtml", "/index.html"},
      {"/a%20b", "/a b"},
      {"/%e2%82%ac", "/\xE2\x82\xAC"},
      {"/100%", "/100%"},
      {"/%4", "/%4"},
      {"/%g1", "/%g1"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/%00", "/\xEF\xBF\xBD"},
      {"/%C3%28", "/\xEF\xBF\xBD("},
      {"/\xC3", "/\xEF\xBF\xBD"},  // raw invalid byte in the URL text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
  }
}

// The document compiled into the program is served whole, as HTML, with
// nothing loaded from the network.
TEST(LocalOrigin, ServesTheEmbeddedDocument) {
  const AssetTable assets = AssetTable::embedded();
  // With a single entry, other paths can only fall back to it, as the last check confirms with a
  // .css path.
  ASSERT_EQ(assets.entries().size(), 1u);
  const Response response = handleRequest("vornix://localhost/index.html", assets);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.mediaType, "text/html");
  const std::string html = text(response.body);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 40);
  EXPECT_EQ(html.find("<script src="), std::string::npos);
  EXPECT_EQ(html.find("<link rel=\"stylesheet\""), std::string::npos);
  EXPECT_EQ(text(handleRequest("vornix://localhost/missing/page.css", assets).body), html);
}

}  // namespace
}  // namespace vornix
