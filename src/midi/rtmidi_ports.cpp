// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/rtmidi_ports.h"

#include <glib.h>
#include <jack/jack.h>

#include <string_view>
#include <utility>
#include <vector>

#include "common/gobject_ptr.h"
#include "midi/jack_own_ports.h"

namespace vornix {
namespace {

constexpr char kClientName[] = "Vornix";
// The own ports' names within their clients.
constexpr char kOwnInputPort[] = "in";
constexpr char kOwnOutputPort[] = "out";
// The names of the ports through which the page's own connections go.
constexpr char kLinkInputPort[] = "link in";
constexpr char kLinkOutputPort[] = "link out";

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

// One open input port: on JACK a client of our own, else an RtMidi client.
// The clients are declared last so that they close (and their threads stop
// calling back) before the rest goes.
struct RtMidiPorts::OpenInput {
  std::string id;
  std::string name;
  MidiInputParser parser;  // used on RtMidi's thread only
  std::shared_ptr<MidiInbox> inbox;
  RtMidiClient<RtMidiIn> client;
  std::unique_ptr<JackListener> jack;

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

// Whether a port name, as RtMidi gives it ("client:port…"), belongs to a
// client of this program: "Vornix" or the own client of a further instance,
// "Vornix (2)", …, or a listening client JACK renamed "Vornix-01",
// "Vornix-02", … The instrument never lists its own ports among the other
// programs'.
bool isOwnClientPort(std::string_view name) {
  const std::string_view client = name.substr(0, name.find(':'));
  const std::string_view base = kClientName;
  if (!client.starts_with(base)) return false;
  std::string_view rest = client.substr(base.size());
  if (rest.empty()) return true;
  const auto isNumber = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (rest.starts_with('-')) return isNumber(rest.substr(1));
  if (!rest.starts_with(" (") || !rest.ends_with(')')) return false;
  rest.remove_prefix(2);
  rest.remove_suffix(1);
  return isNumber(rest);
}

// Another program's port: its place in RtMidi's list and its name.
struct ListedPort {
  unsigned index;
  std::string name;
};

template <typename Port>
std::vector<ListedPort> otherPorts(Port& port) {
  std::vector<ListedPort> ports;
  const unsigned count = port.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = port.getPortName(i);
    const GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    if (!isOwnClientPort(valid.get())) ports.push_back({i, valid.get()});
  }
  return ports;
}

std::vector<std::string> namesOf(const std::vector<ListedPort>& ports) {
  std::vector<std::string> names;
  for (const auto& port : ports) names.push_back(port.name);
  return names;
}

// The other programs' ports among `names`, as otherPorts() gives them.
std::vector<std::string> otherNames(const std::vector<std::string>& names) {
  std::vector<std::string> others;
  for (const auto& name : names) {
    const GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    if (!isOwnClientPort(valid.get())) others.emplace_back(valid.get());
  }
  return others;
}

// Opens the port of `client` that was listed as `info`: the info.index-th
// port of that name among the other programs' ports now.
template <typename Port>
bool openListedPort(RtMidiClient<Port>& client, const MidiPortInfo& info, const char* ownName) {
  std::optional<unsigned> index;
  unsigned seen = 0;
  for (const auto& port : otherPorts(*client.port)) {
    if (port.name == info.name && seen++ == info.index) {
      index = port.index;
      break;
    }
  }
  client.failure->take();
  if (!index) return false;
  client.port->openPort(*index, ownName);
  return !client.failure->take() && client.port->isPortOpen();
}

bool sendAll(RtMidiClient<RtMidiOut>& client, const std::vector<MidiMessage>& messages) {
  for (const auto& bytes : messages) {
    client.port->sendMessage(&bytes);
    if (client.failure->take()) return false;
  }
  return true;
}

// The instrument's own input and output port as two RtMidi clients.
struct RtMidiOwnPorts final : OwnMidiPorts {
  RtMidiPorts::OpenInput input;
  RtMidiClient<RtMidiOut> output;

  bool send(const std::vector<MidiMessage>& messages) override { return sendAll(output, messages); }
};

std::unique_ptr<OwnMidiPorts> openRtMidiOwnPorts(RtMidi::Api api,
                                                 const std::shared_ptr<MidiInbox>& inbox) {
  auto input = openClient<RtMidiIn>(api);
  if (!input) return nullptr;
  auto own = std::make_unique<RtMidiOwnPorts>();
  own->input.id = kOwnInputId;
  own->input.name = kOwnInputName;
  own->input.inbox = inbox;
  own->input.client = std::move(*input);
  auto& in = *own->input.client.port;
  in.ignoreTypes(true, true, true);
  in.setCallback(&RtMidiPorts::OpenInput::received, &own->input);
  in.openVirtualPort(kOwnInputPort);
  if (own->input.client.failure->take()) return nullptr;
  auto output = openClient<RtMidiOut>(api);
  if (!output) return nullptr;
  own->output = std::move(*output);
  own->output.port->openVirtualPort(kOwnOutputPort);
  if (own->output.failure->take()) return nullptr;
  return own;
}

// Makes the own ports of `api`, whose input delivers to `inbox` as the input
// kOwnInputId; nothing when that system cannot be reached. JACK's client also
// brings the port announcements to `changed`.
std::unique_ptr<OwnMidiPorts> openOwnPorts(RtMidi::Api api, const std::shared_ptr<MidiInbox>& inbox,
                                           const std::function<void()>& changed) {
  if (api == RtMidi::UNIX_JACK) return openJackOwnPorts(inbox, changed);
  return openRtMidiOwnPorts(api, inbox);
}

}  // namespace

RtMidiPorts::RtMidiPorts() : inbox_(std::make_shared<MidiInbox>()) {}

RtMidiPorts::~RtMidiPorts() {
  if (own_ && own_->systemGone()) abandonGoneSystem();
}

std::optional<MidiPorts::Listing> RtMidiPorts::list() {
  // Every client of a JACK server that shut down is closed before another
  // client is opened: the next open frees what is left of them.
  if (own_ && own_->systemGone()) {
    lostApi_ = api_;
    abandonGoneSystem();
    lostReason_ = "the JACK server stopped";
  }
  const bool hadSystem = api_.has_value() || !lostReason_.empty();
  // Looking again for a system that went away tries that system only, and
  // quietly: JACK's library would print a line for every try.
  const bool retrying = retry_.active();
  struct QuietJack {
    bool on;
    explicit QuietJack(bool quiet) : on(quiet) {
      if (on) jack_set_error_function(+[](const char*) {});
    }
    ~QuietJack() {
      if (on) jack_set_error_function(nullptr);
    }
    QuietJack(const QuietJack&) = delete;
    QuietJack& operator=(const QuietJack&) = delete;
  } const quiet(retrying);
  const std::weak_ptr<MidiInbox> inbox = inbox_;
  const std::function<void()> changed = [inbox] {
    if (const auto alive = inbox.lock()) alive->announcePortsChanged();
  };
  for (const auto api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
    if (retrying && lostApi_ && api != *lostApi_) continue;
    const bool newSystem = api_ != api;
    // The own ports first, so that they take the client name as it is.
    auto own = newSystem ? openOwnPorts(api, inbox_, changed) : nullptr;
    // (RtMidi's clients would print a line each when the system is away.)
    if (retrying && newSystem && !own) continue;
    // JACK's ports are listed through the own client: a client opened and
    // activated for every listing reshapes the server's graph each time,
    // which a real-time server pays for with missed cycles.
    OwnMidiPorts* const lister = newSystem ? own.get() : own_.get();
    OwnMidiPorts::SystemPorts listed;
    const bool ownListing = lister && lister->listsPorts();
    bool answered = ownListing && lister->listPorts(listed);
    std::optional<RtMidiClient<RtMidiIn>> in;
    if (!ownListing) {
      in = openClient<RtMidiIn>(api);
      auto out = in ? openClient<RtMidiOut>(api) : std::nullopt;
      if (in && out) {
        listed.readable = namesOf(otherPorts(*in->port));
        listed.writable = namesOf(otherPorts(*out->port));
        answered = true;
      }
    }
    if (!answered) {
      // A JACK server in use that no longer takes clients is going away,
      // whether or not its shutdown was told yet: its clients are let go,
      // not closed (closing one of a dying server can crash or block in the
      // JACK library).
      if (api == RtMidi::UNIX_JACK && api_ == api) {
        if (in) static_cast<void>(in->port.release());
        if (own_) own_->markSystemGone();
        lostApi_ = api_;
        abandonGoneSystem();
        lostReason_ = "the JACK server stopped";
      }
      continue;
    }
    if (newSystem) {
      watch_.reset();
      closeAll();
      own_ = std::move(own);
      ownInputOpen_ = false;
      api_ = api;
    }
    if (!watch_ && api == RtMidi::LINUX_ALSA) watch_ = watchAlsaPorts(changed);
    lostReason_.clear();
    lostApi_.reset();
    retry_.reset();
    return Listing{newSystem, otherNames(listed.readable), otherNames(listed.writable),
                   own_ != nullptr};
  }
  if (api_) lostApi_ = api_;
  forgetSystem();
  if (hadSystem && !retry_.active()) {
    if (lostReason_.empty()) lostReason_ = "the MIDI system stopped";
    retry_.reset(g_timeout_add(
        static_cast<guint>(kMidiRetryInterval.count()),
        +[](gpointer data) -> gboolean {
          static_cast<MidiInbox*>(data)->announcePortsChanged();
          return G_SOURCE_CONTINUE;
        },
        inbox_.get()));
  }
  return std::nullopt;
}

std::string RtMidiPorts::unavailableReason() const {
  return lostReason_.empty() ? MidiPorts::unavailableReason() : lostReason_;
}

void RtMidiPorts::forgetSystem() {
  watch_.reset();
  closeAll();
  own_.reset();
  api_.reset();
}

void RtMidiPorts::abandonGoneSystem() {
  for (auto& open : inputs_) static_cast<void>(open.second.release());
  for (auto& open : outputs_) static_cast<void>(open.second.release());
  forgetSystem();  // the own ports let go of their client themselves
}

void RtMidiPorts::keepListed(const MidiPortList& ports) {
  std::erase_if(inputs_, [&](const auto& open) {
    const MidiPortInfo* info = ports.findInput(open.first);
    return !info || !info->connected || info->name != open.second->name;
  });
  std::erase_if(outputs_, [&](const auto& open) {
    const MidiPortInfo* info = ports.findOutput(open.first);
    return !info || !info->connected || info->name != open.second->name;
  });
  const MidiPortInfo* ownInput = ports.findInput(kOwnInputId);
  if (!ownInput || !ownInput->connected) ownInputOpen_ = false;
}

bool RtMidiPorts::openInput(const MidiPortInfo& port) {
  if (!api_) return false;
  if (port.own) {
    ownInputOpen_ = own_ != nullptr;
    return ownInputOpen_;
  }
  if (inputs_.contains(port.id)) return true;
  if (*api_ == RtMidi::UNIX_JACK) {
    // Not RtMidi's client: its process callback allocates and calls back
    // on JACK's real-time thread. Ours only moves the bytes on.
    auto input = std::make_unique<OpenInput>();
    input->id = port.id;
    input->name = port.name;
    input->jack = openJackListener(inbox_, port.id, kLinkInputPort, port.name);
    if (!input->jack) return false;
    inputs_.emplace(port.id, std::move(input));
    return true;
  }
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
  if (!openListedPort(input->client, port, kLinkInputPort)) return false;
  inputs_.emplace(port.id, std::move(input));
  return true;
}

bool RtMidiPorts::send(const MidiPortInfo& port, const std::vector<MidiMessage>& messages) {
  if (!api_) return false;
  if (port.own) return own_ && own_->send(messages);
  auto found = outputs_.find(port.id);
  if (found == outputs_.end()) {
    auto client = openClient<RtMidiOut>(*api_);
    if (!client || !openListedPort(*client, port, kLinkOutputPort)) return false;
    found = outputs_
                .emplace(port.id,
                         std::make_unique<OpenOutput>(OpenOutput{port.name, std::move(*client)}))
                .first;
  }
  return sendAll(found->second->client, messages);
}

void RtMidiPorts::close(const std::string& id) {
  if (id == kOwnInputId) ownInputOpen_ = false;
  inputs_.erase(id);
  outputs_.erase(id);
}

void RtMidiPorts::closeAll() {
  ownInputOpen_ = false;
  inputs_.clear();
  outputs_.clear();
  inbox_->clear();
}

bool RtMidiPorts::isInputOpen(const std::string& id) const {
  return id == kOwnInputId ? ownInputOpen_ : inputs_.contains(id);
}

}  // namespace vornix
