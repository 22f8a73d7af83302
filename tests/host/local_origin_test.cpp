#include "lib/local_origin.h"

#include <gtest/gtest.h>

namespace vornix {
namespace {

TEST(LocalOrigin, ServesTheDocument) {
  const AssetTable assets = AssetTable::embedded();
  const Response response = handleRequest("vornix://localhost/index.html", assets);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.mediaType, "text/html");
  EXPECT_FALSE(response.body.empty());
}

}  // namespace
}  // namespace vornix
