// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/audio_report.h"

namespace vornix::audio {

GVariant* timingToVariant(const SinkTiming& timing) {
  // The braces give each variadic argument exactly the 64 bits that "x" reads.
  return g_variant_new("(xx)", gint64{timing.bufferUs}, gint64{timing.periodUs});
}

std::optional<SinkTiming> timingFromVariant(GVariant* variant) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(xx)"))) return std::nullopt;
  gint64 bufferUs = 0;
  gint64 periodUs = 0;
  g_variant_get(variant, "(xx)", &bufferUs, &periodUs);
  // A sink needs at least two periods in its buffer.
  if (periodUs <= 0 || bufferUs < 2 * periodUs) return std::nullopt;
  return SinkTiming{bufferUs, periodUs};
}

GVariant* reportToVariant(const StreamReport& report) {
  return g_variant_new("(tu)", guint64{report.playingMs}, guint32{report.underruns});
}

// Unlike the timing, the numbers themselves are not checked: zero playing time or zero underruns
// is a valid report.
std::optional<StreamReport> reportFromVariant(GVariant* variant) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(tu)"))) return std::nullopt;
  guint64 playingMs = 0;
  guint32 underruns = 0;
  g_variant_get(variant, "(tu)", &playingMs, &underruns);
  return StreamReport{playingMs, underruns};
}

}  // namespace vornix::audio
