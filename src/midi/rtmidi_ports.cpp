#include "midi/rtmidi_ports.h"

#include <glib.h>

#include <utility>
#include <vector>

#include "common/gobject_ptr.h"

namespace vornix {
namespace {

constexpr char kClientName[] = "Vornix";

// Records RtMidi's failures instead of letting it print or throw: with an
// error callback set, RtMidi reports every failure of an operation here.
struct RtMidiFailure {
  bool failed = false;
  std::string text;

  static void record(RtMidiError::Type type, const std::string& text, void* data) {
    auto& self = *static_cast<RtMidiFailure*>(data);
    // Warnings also mean that the operation did not happen (no JACK server,
    // no such port); debug warnings do not.
    if (type == RtMidiError::DEBUG_WARNING) return;
    self.failed = true;
    self.text = text;
  }
  // Takes the state of the last operation and clears it for the next.
  bool take() { return std::exchange(failed, false); }
};

}  // namespace

// An RtMidi object with its failure record; the record must outlive it.
template <typename Port>
struct RtMidiClient {
  std::unique_ptr<RtMidiFailure> failure = std::make_unique<RtMidiFailure>();
  std::unique_ptr<Port> port;
};

// One open output port.
struct RtMidiPorts::OpenOutput {
  std::string name;
  RtMidiClient<RtMidiOut> client;
};

// One open input port. The RtMidi client is declared last so that it closes
// (and its thread stops calling back) before the rest goes.
struct RtMidiPorts::OpenInput {
  std::string id;
  std::string name;
  MidiInputParser parser;  // used on RtMidi's thread only
  std::shared_ptr<MidiInbox> inbox;
  RtMidiClient<RtMidiIn> client;

  static void received(double, std::vector<unsigned char>* bytes, void* data) {
    auto& self = *static_cast<OpenInput*>(data);
    if (!bytes) return;
    std::vector<MidiMessage> parsed;
    self.parser.feed(*bytes, parsed);
    if (!parsed.empty()) self.inbox->add(self.id, parsed);
  }
};

namespace {

// Opens a client of the given MIDI system, or nothing when that system
// cannot be reached (no ALSA sequencer device, no JACK server running).
template <typename Port>
std::optional<RtMidiClient<Port>> openClient(RtMidi::Api api) {
  RtMidiClient<Port> client;
  try {
    client.port = std::make_unique<Port>(api, kClientName);
  } catch (const RtMidiError&) {
    return std::nullopt;
  }
  client.port->setErrorCallback(&RtMidiFailure::record, client.failure.get());
  // JACK connects lazily and only warns when it cannot: listing tries again
  // and reports the failure to the callback now set.
  client.port->getPortCount();
  if (client.failure->take()) return std::nullopt;
  return client;
}

template <typename Port>
std::vector<std::string> portNames(Port& port) {
  std::vector<std::string> names;
  const unsigned count = port.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = port.getPortName(i);
    const GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    names.emplace_back(valid.get());
  }
  return names;
}

// Opens the port of `client` that was listed as `info`: at its listed place if
// it is still there, else wherever a port of that name now is.
template <typename Port>
bool openListedPort(RtMidiClient<Port>& client, const MidiPortInfo& info, const char* ownName) {
  const auto names = portNames(*client.port);
  std::optional<unsigned> index;
  if (info.index < names.size() && names[info.index] == info.name) {
    index = info.index;
  } else {
    for (unsigned i = 0; i < names.size() && !index; ++i) {
      if (names[i] == info.name) index = i;
    }
  }
  client.failure->take();
  if (!index) return false;
  client.port->openPort(*index, ownName);
  return !client.failure->take() && client.port->isPortOpen();
}

}  // namespace

RtMidiPorts::RtMidiPorts() : inbox_(std::make_shared<MidiInbox>()) {}

RtMidiPorts::~RtMidiPorts() = default;

std::optional<MidiPorts::Listing> RtMidiPorts::list() {
  for (const auto api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
    auto in = openClient<RtMidiIn>(api);
    if (!in) continue;
    auto out = openClient<RtMidiOut>(api);
    if (!out) continue;
    const bool newSystem = api_ != api;
    api_ = api;
    return Listing{newSystem, portNames(*in->port), portNames(*out->port)};
  }
  api_.reset();
  return std::nullopt;
}

void RtMidiPorts::keepListed(const MidiPortList& ports) {
  std::erase_if(inputs_, [&](const auto& open) {
    const MidiPortInfo* info = ports.findInput(open.first);
    return !info || info->name != open.second->name;
  });
  std::erase_if(outputs_, [&](const auto& open) {
    const MidiPortInfo* info = ports.findOutput(open.first);
    return !info || info->name != open.second->name;
  });
}

bool RtMidiPorts::openInput(const MidiPortInfo& port) {
  if (!api_) return false;
  if (inputs_.contains(port.id)) return true;
  auto client = openClient<RtMidiIn>(*api_);
  if (!client) return false;
  auto input = std::make_unique<OpenInput>();
  input->id = port.id;
  input->name = port.name;
  input->inbox = inbox_;
  input->client = std::move(*client);
  // Only what the page may see: no system-exclusive, no clock, no sensing.
  input->client.port->ignoreTypes(true, true, true);
  input->client.port->setCallback(&OpenInput::received, input.get());
  if (!openListedPort(input->client, port, "in")) return false;
  inputs_.emplace(port.id, std::move(input));
  return true;
}

bool RtMidiPorts::send(const MidiPortInfo& port, const std::vector<MidiMessage>& messages) {
  if (!api_) return false;
  auto found = outputs_.find(port.id);
  if (found == outputs_.end()) {
    auto client = openClient<RtMidiOut>(*api_);
    if (!client || !openListedPort(*client, port, "out")) return false;
    found = outputs_
                .emplace(port.id,
                         std::make_unique<OpenOutput>(OpenOutput{port.name, std::move(*client)}))
                .first;
  }
  auto& client = found->second->client;
  for (const auto& bytes : messages) {
    client.port->sendMessage(&bytes);
    if (client.failure->take()) return false;
  }
  return true;
}

void RtMidiPorts::close(const std::string& id) {
  inputs_.erase(id);
  outputs_.erase(id);
}

void RtMidiPorts::closeAll() {
  inputs_.clear();
  outputs_.clear();
  inbox_->clear();
}

bool RtMidiPorts::isInputOpen(const std::string& id) const { return inputs_.contains(id); }

}  // namespace vornix
