// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the sound engine's wire codec and the engine's checks with arbitrary
// messages: a message either decodes or is refused with a reason, and a
// decoded batch is taken or refused whole by an offline engine, which then
// renders a quantum; no input crashes, leaks or reads out of bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio_engine/engine.h"
#include "audio_engine/wire_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix::audio_engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A page's message: refused means nothing decoded.
  if (const DecodedMessage message = decodeMessage(text);
      !message.error.empty() && !message.render.batch.empty())
    std::abort();
  const DecodedBatch decoded = decodeBatch(text);
  if (!decoded.error.empty()) {
    if (!decoded.batch.empty()) std::abort();  // refused means nothing decoded
    return 0;
  }
  Engine engine(2, true);
  engine.prepare(48000, 128);
  const SubmitResult taken = engine.submit(decoded.batch);
  if (!taken && taken.error.empty()) std::abort();
  float left[128], right[128];
  engine.render(left, right, 128);
  return 0;
}
