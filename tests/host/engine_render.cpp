// SPDX-License-Identifier: GPL-3.0-or-later
// engine_render: renders one graph offline in the sound engine, for the
// conformance tests. Reads a render request in the engine's wire format
// (wire_codec.h) from standard input and writes the rendered samples to
// standard output as little-endian 32-bit floats, channel after channel.
// Exits with status 1 and the reason on standard error when it is refused.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "audio_engine/engine.h"
#include "audio_engine/wire_codec.h"

int main() {
  using namespace vornix::audio_engine;
  std::string message((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  DecodedRender request = decodeRender(message);
  if (!request.error.empty()) {
    std::cerr << "engine_render: " << request.error << '\n';
    return 1;
  }
  OfflineResult result =
      renderOffline(std::move(request.batch), request.channels, request.frames, request.rate).get();
  if (!result.error.empty()) {
    std::cerr << "engine_render: " << result.error << '\n';
    return 1;
  }
  for (const auto& channel : result.channels)
    std::fwrite(channel.data(), sizeof(float), channel.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
