// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the host and the audio side of its web process tell each other: the
// sink timing handed to each new web process, and the output's reports sent
// back to the host. Both travel as GVariants; anything malformed reads as
// nothing.

#include <glib.h>

#include <optional>

#include "audio/audio_latency.h"

namespace vornix::audio {

// The name of the report message the web process sends to the host.
inline constexpr char kReportMessage[] = "vornix.audio-report";
// The host's word to every web process that its sound server is missing or
// went away: sinks made from now on connect anew (under a name of their own).
inline constexpr char kOutageMessage[] = "vornix.audio-outage";

// A floating GVariant, for WebKit to take.
GVariant* timingToVariant(const SinkTiming& timing);
std::optional<SinkTiming> timingFromVariant(GVariant* variant);

GVariant* reportToVariant(const StreamReport& report);
std::optional<StreamReport> reportFromVariant(GVariant* variant);

}  // namespace vornix::audio
