// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_inbox.h"

#include <iterator>
#include <utility>

namespace vornix {

void MidiInbox::add(const std::string& id, std::vector<MidiMessage>& parsed) {
  const std::lock_guard lock(mutex_);
  // The caller's vector keeps its size, but its messages are left empty.
  for (auto& message : parsed) messages_.emplace_back(id, std::move(message));
  while (messages_.size() > kMaxHeldMidiMessages) messages_.pop_front();
  scheduleWake();
}

void MidiInbox::announcePortsChanged() {
  const std::lock_guard lock(mutex_);
  portsChanged_ = true;
  scheduleWake();
}

void MidiInbox::scheduleWake() {
  if (wakeScheduled_) return;
  wakeScheduled_ = true;
  // A weak reference, so that a queued call does not keep the inbox alive. GLib frees this heap
  // copy through the destroy function when the source goes.
  auto self = std::make_unique<std::weak_ptr<MidiInbox>>(weak_from_this());
  g_idle_add_full(G_PRIORITY_DEFAULT, &MidiInbox::wake, self.release(), [](gpointer data) {
    std::unique_ptr<std::weak_ptr<MidiInbox>>(static_cast<std::weak_ptr<MidiInbox>*>(data));
  });
}

void MidiInbox::clear() {
  const std::lock_guard lock(mutex_);
  messages_.clear();
}

// On the main thread, from the default main context.
gboolean MidiInbox::wake(gpointer data) {
  const auto self = static_cast<std::weak_ptr<MidiInbox>*>(data)->lock();
  if (!self) return G_SOURCE_REMOVE;
  MidiBatch batch;
  bool portsChanged = false;
  {
    const std::lock_guard lock(self->mutex_);
    // Reset under the lock that also empties the queue: whatever is added afterwards schedules a
    // new call and is not left waiting.
    self->wakeScheduled_ = false;
    portsChanged = std::exchange(self->portsChanged_, false);
    batch.assign(std::make_move_iterator(self->messages_.begin()),
                 std::make_move_iterator(self->messages_.end()));
    self->messages_.clear();
  }
  // Ports first: messages of an input that just came back belong to it.
  if (self->portsChanged && portsChanged) self->portsChanged();
  if (self->deliver && !batch.empty()) self->deliver(std::move(batch));
  return G_SOURCE_REMOVE;
}

}  // namespace vornix
