// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instrument's own JACK client, shared by the parts of the program that
// have ports there: the sound output (out_L, out_R) and the MIDI ports (in,
// out). One client "Vornix" with all four ports, so that a patchbay shows the
// instrument as one, under its own name ("Vornix (2)", "Vornix (3)", … for a
// further instance). The client is made by the first part that needs it and
// closed with the last one's hold on it.

#include <memory>

#include "jack/client_hub.h"

namespace vornix::jack {

// The instrument's client, made and started when there is none (or only one
// that is gone); null when no JACK server runs (never starts one) or the
// client cannot be made.
std::shared_ptr<ClientHub> acquireSharedClient();

}  // namespace vornix::jack
