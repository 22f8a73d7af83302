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
    reply(done(port && ports_.openInput(*port), "Cannot open the MIDI input"));
  } else if (op == "close") {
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
  if (listing->newSystem) closeAll();
  list_ = makeMidiPortList(listing->inputs, listing->outputs);
  ports_.keepListed(list_);
  reply(text(midiPortListJson(list_)));
}

bool MidiRequestHandler::send(const MidiRequest& request) {
  const MidiPortInfo* port = list_.findOutput(request.id);
  const auto messages = parseOutgoingMidi(request.data);
  return port && messages && ports_.send(*port, *messages);
}

void MidiRequestHandler::receive(MidiReply reply) {
  answerWaiting("[]");  // one waiting request at a time
  if (!held_.empty()) {
    reply(text(midiBatchJson(std::exchange(held_, {}))));
    return;
  }
  waiting_ = std::move(reply);
}

void MidiRequestHandler::received(MidiBatch batch) {
  for (auto& entry : batch) {
    if (ports_.isInputOpen(entry.first)) held_.push_back(std::move(entry));
  }
  if (held_.size() > kMaxHeldMidiMessages) {
    held_.erase(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(kMaxHeldMidiMessages));
  }
  if (waiting_ && !held_.empty()) answerWaiting(midiBatchJson(std::exchange(held_, {})));
}

void MidiRequestHandler::answerWaiting(const std::string& json) {
  if (!waiting_) return;
  const MidiReply reply = std::exchange(waiting_, nullptr);
  reply(text(json));
}

void MidiRequestHandler::closeAll() {
  if (waiting_) {
    const MidiReply reply = std::exchange(waiting_, nullptr);
    reply({MidiResponse::Kind::Error, "MIDI access was closed"});
  }
  held_.clear();
  ports_.closeAll();
}

}  // namespace vornix
