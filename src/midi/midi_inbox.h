// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Messages read from input ports on RtMidi's threads, and the MIDI system's
// announcements that ports came or went, waiting to be handed to the main
// thread.

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/midi_message.h"

namespace vornix {

class MidiInbox : public std::enable_shared_from_this<MidiInbox> {
 public:
  // Main thread only: what the messages are handed to; empty to hand them to
  // no one.
  std::function<void(MidiBatch)> deliver;
  // Main thread only: called once for all port announcements that arrived
  // since the last call; empty to tell no one.
  std::function<void()> portsChanged;

  // Any thread: adds the messages of input `id` (at most
  // kMaxHeldMidiMessages are held, the oldest go first) and wakes the default
  // main context to deliver them, once for all that arrive until then.
  void add(const std::string& id, std::vector<MidiMessage>& parsed);

  // Any thread: notes that ports came or went and wakes the default main
  // context to tell, once for all that arrive until then.
  void announcePortsChanged();

  // Drops every message not yet delivered.
  void clear();

 private:
  void scheduleWake();  // with mutex_ held
  static gboolean wake(gpointer data);

  std::mutex mutex_;
  std::deque<std::pair<std::string, MidiMessage>> messages_;
  bool portsChanged_ = false;
  bool wakeScheduled_ = false;
};

}  // namespace vornix
