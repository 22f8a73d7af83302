// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the app-local origin's request handler with arbitrary URL text.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "../host/brotli_fixture.h"
#include "origin/local_origin.h"

namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  return vornix::fixtures::brotliCompress(text, 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // A small table keeps every run fast; the handler's logic is the same.
  static const std::vector<std::uint8_t> document =
      compress("<!DOCTYPE html><title>Vornix</title>");
  static const std::vector<std::uint8_t> other = compress("other");
  static const vornix::AssetTable assets(vornix::AssetTable::Entries{
      {"/index.html", document}, {"/a/index.html", other}, {"/b.html", other}});
  const vornix::Response response =
      vornix::handleRequest(std::string_view(reinterpret_cast<const char*>(data), size), assets);
  // Every path falls back to the document: a request never fails on this table.
  if (response.status != 200) std::abort();
  return 0;
}
