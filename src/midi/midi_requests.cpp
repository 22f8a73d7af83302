// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_requests.h"

#include <cstddef>
#include <utility>

namespace vornix {
namespace {

MidiResponse done(bool ok, const char* error) {
  if (!ok) return {MidiResponse::Kind::Error, error};
  return {MidiResponse::Kind::Done, {}};
}

MidiResponse text(std::string json) { return {MidiResponse::Kind::Text, std::move(json)}; }

}  // namespace

void MidiRequestHandler::handle(const MidiRequest& request, MidiReply reply) {
  const std::string& op = request.op;
  if (op == "access") {
    access(reply);
  } else if (op == "open") {
    const MidiPortInfo* port = list_.findInput(request.id);
    // An input that is away opens when it comes back.
    const bool open = port && (!port->connected || ports_.openInput(*port));
    if (open) wantedInputs_.insert(port->id);
    reply(done(open, "Cannot open the MIDI input"));
  } else if (op == "close") {
    wantedInputs_.erase(request.id);
    ports_.close(request.id);
    reply(done(true, ""));
  } else if (op == "send") {
    reply(done(send(request), "Cannot send the MIDI data"));
  } else if (op == "receive") {
    receive(std::move(reply));
  } else {
    reply({MidiResponse::Kind::Error, "Unknown MIDI request"});
  }
}

void MidiRequestHandler::access(const MidiReply& reply) {
  const auto listing = ports_.list();
  if (!listing) {
    closeAll();
    list_ = {};
    reply({MidiResponse::Kind::Error, "No MIDI system is available"});
    return;
  }
  if (listing->newSystem) {
    closeAll();
    list_ = {};
  }
  take(*listing);
  granted_ = true;
  listChanged_ = false;  // the answer carries the list
  reply(text(midiPortListJson(list_)));
}

bool MidiRequestHandler::take(const MidiPorts::Listing& listing) {
  const bool changed = list_.update(listing.inputs, listing.outputs, listing.ownPorts);
  followList();
  return changed;
}

// Closes what went away and opens again the inputs the page opened that are
// back.
void MidiRequestHandler::followList() {
  ports_.keepListed(list_);
  for (const auto& id : wantedInputs_) {
    const MidiPortInfo* port = list_.findInput(id);
    if (port && port->connected && !ports_.isInputOpen(id)) ports_.openInput(*port);
  }
}

void MidiRequestHandler::portsChanged() {
  if (!granted_) return;
  const auto listing = ports_.list();
  bool changed = false;
  if (!listing) {
    changed = list_.disconnectAll();
    std::string reason = ports_.unavailableReason();
    if (reason != list_.unavailable) {
      list_.unavailable = std::move(reason);
      changed = true;
    }
    followList();
  } else {
    if (!list_.unavailable.empty()) {
      list_.unavailable.clear();
      changed = true;
    }
    if (listing->newSystem) {
      // Ports of another system are other ports: the old ones are gone.
      held_.clear();
      ports_.closeAll();
      changed = list_.disconnectAll() || changed;
    }
    changed = take(*listing) || changed;
  }
  if (!changed) return;
  listChanged_ = true;
  answerWaiting();
}

bool MidiRequestHandler::send(const MidiRequest& request) {
  const MidiPortInfo* port = list_.findOutput(request.id);
  const auto messages = parseOutgoingMidi(request.data);
  return port && port->connected && messages && ports_.send(*port, *messages);
}

void MidiRequestHandler::receive(MidiReply reply) {
  // The oldest held request makes room with an empty batch.
  if (waiting_.size() >= kMaxWaitingReceives) takeOldest()(text(midiUpdateJson(nullptr, {})));
  waiting_.push_back(std::move(reply));
  answerWaiting();
}

void MidiRequestHandler::received(MidiBatch batch) {
  for (auto& entry : batch) {
    if (ports_.isInputOpen(entry.first)) held_.push_back(std::move(entry));
  }
  if (held_.size() > kMaxHeldMidiMessages) {
    held_.erase(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(kMaxHeldMidiMessages));
  }
  answerWaiting();
}

// Answers the oldest held receive request when there is something to tell;
// the next one waits for what comes later.
void MidiRequestHandler::answerWaiting() {
  if (waiting_.empty() || (held_.empty() && !listChanged_)) return;
  const MidiReply reply = takeOldest();
  const bool withList = std::exchange(listChanged_, false);
  reply(text(midiUpdateJson(withList ? &list_ : nullptr, std::exchange(held_, {}))));
}

MidiReply MidiRequestHandler::takeOldest() {
  MidiReply oldest = std::move(waiting_.front());
  waiting_.pop_front();
  return oldest;
}

void MidiRequestHandler::closeAll() {
  // Each held request is refused, oldest first.
  const std::deque<MidiReply> waiting = std::exchange(waiting_, {});
  for (const auto& reply : waiting) reply({MidiResponse::Kind::Error, "MIDI access was closed"});
  granted_ = false;
  listChanged_ = false;
  wantedInputs_.clear();
  held_.clear();
  ports_.closeAll();
}

}  // namespace vornix
