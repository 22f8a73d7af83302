#pragma once
// The MIDI system's own announcements that ports came or went: JACK's port
// registration callbacks, or the ALSA sequencer's announce port. Nothing
// polls; where the system cannot be watched, nothing is announced and the
// ports stay as they were listed.

#include <RtMidi.h>

#include <functional>
#include <memory>

namespace vornix {

// Watches while it lives.
class MidiPortWatch {
 public:
  virtual ~MidiPortWatch() = default;
};

// Starts watching the ports of `api` (ALSA sequencer or JACK): `changed` is
// called, on any thread, after ports appeared, vanished or were renamed, and
// when the JACK server shuts down. Nothing when that system cannot be watched.
std::unique_ptr<MidiPortWatch> watchMidiPorts(RtMidi::Api api, std::function<void()> changed);

}  // namespace vornix
