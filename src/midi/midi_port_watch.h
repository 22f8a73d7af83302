// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ALSA sequencer's own announcements that ports came or went, read from
// its announce port. Nothing polls; where the sequencer cannot be watched,
// nothing is announced and the ports stay as they were listed. (On JACK, the
// instrument's own client hears the port registrations: jack_own_ports.h.)

#include <functional>
#include <memory>

namespace vornix {

// Watches while it lives.
class MidiPortWatch {
 public:
  virtual ~MidiPortWatch() = default;
};

// Starts watching the sequencer's ports: `changed` is called, from the
// default main context, after ports appeared, vanished or changed. Nothing
// when the sequencer cannot be opened.
std::unique_ptr<MidiPortWatch> watchAlsaPorts(std::function<void()> changed);

}  // namespace vornix
