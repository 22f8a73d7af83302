// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MIDI bridge's answers to the page's requests, apart from WebKit and
// from the machine's MIDI system (both reached through the interfaces below),
// so every answer can be tried in a table.
//
// An access request lists the ports as they stand then, the instrument's own
// input and output among them, or is refused where no MIDI system can be
// opened. From then on the MIDI system's announcements of ports coming and
// going (portsChanged) bring the list up to date: a port keeps its id while it
// is away, is closed while it is away, and an input the page opened is opened
// again when it comes back. Open, close and send name a port of the list. A
// receive request is held until messages from the page's open inputs or a
// change of the list are there. Up to kMaxWaitingReceives are held, and the
// oldest is answered first: the page keeps a second request waiting here
// while the answer to the first travels, so messages that come meanwhile go
// out at once instead of waiting for the page's next request to arrive. One
// more answers the oldest held one with an empty batch, and closing
// everything refuses them all.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "midi/midi_message.h"

namespace vornix {

// One request of the page, as its message carries it.
struct MidiRequest {
  std::string op;            // "access", "open", "close", "send" or "receive"
  std::string id;            // open, close, send: the port
  std::vector<double> data;  // send: the numbers the page gave
};

struct MidiResponse {
  enum class Kind {
    Done,   // the request was carried out (the page reads true)
    Text,   // a JSON answer: the port list, a batch of messages
    Error,  // refused, with a message for the page
  };
  Kind kind = Kind::Done;
  std::string text;  // Text: the JSON; Error: the message

  bool operator==(const MidiResponse&) const = default;
};

// Answers one request, at once or (a held receive) later; called once.
using MidiReply = std::function<void(const MidiResponse&)>;

// How many receive requests are held at once.
inline constexpr std::size_t kMaxWaitingReceives = 2;

// The machine's MIDI system as the request handler uses it.
class MidiPorts {
 public:
  struct Listing {
    bool newSystem = false;           // another MIDI system than at the last listing
    std::vector<std::string> inputs;  // other programs' ports, not the own ones
    std::vector<std::string> outputs;
    bool ownPorts = false;  // the instrument's own input and output are there
  };

  virtual ~MidiPorts() = default;
  // The port names, in the system's order, of the first MIDI system that
  // opens; nothing when none does.
  virtual std::optional<Listing> list() = 0;
  // Closes the open ports that `ports` shows disconnected or does not hold.
  virtual void keepListed(const MidiPortList& ports) = 0;
  // Opens the input for receiving; true when it is open, now or already.
  virtual bool openInput(const MidiPortInfo& port) = 0;
  // Sends the messages to the output, opening it first if need be. The own
  // ports need no opening: they are there since the listing that showed them.
  virtual bool send(const MidiPortInfo& port, const std::vector<MidiMessage>& messages) = 0;
  virtual void close(const std::string& id) = 0;
  virtual void closeAll() = 0;
  virtual bool isInputOpen(const std::string& id) const = 0;
  // Why the last listing found no MIDI system, for the page to tell.
  virtual std::string unavailableReason() const { return "no MIDI system answers"; }
};

class MidiRequestHandler {
 public:
  explicit MidiRequestHandler(MidiPorts& ports) : ports_(ports) {}
  MidiRequestHandler(const MidiRequestHandler&) = delete;
  MidiRequestHandler& operator=(const MidiRequestHandler&) = delete;

  void handle(const MidiRequest& request, MidiReply reply);

  // Messages read from the input ports: those of open inputs are held for
  // the page (at most kMaxHeldMidiMessages, the oldest go first) and answer
  // the oldest held receive request, if there is one.
  void received(MidiBatch batch);

  // The MIDI system announced that ports came or went, went away or (asked
  // again while it is away) is back: after access was granted, lists the
  // ports again and, when the page's list changed, tells the page with the
  // oldest held receive request (or the next one). While no system answers
  // every port is disconnected and the list says why.
  void portsChanged();

  // Closes every port, drops the held messages and refuses the held receive
  // requests: for a new document, and when the bridge goes.
  void closeAll();

 private:
  void access(const MidiReply& reply);
  bool send(const MidiRequest& request);
  void receive(MidiReply reply);
  bool take(const MidiPorts::Listing& listing);
  void followList();
  void answerWaiting();
  // Removes the oldest held receive request and hands it over to be answered.
  MidiReply takeOldest();

  MidiPorts& ports_;
  MidiPortList list_;
  bool granted_ = false;                // access was granted to this document
  bool listChanged_ = false;            // the page has not seen the list as it is
  std::set<std::string> wantedInputs_;  // inputs the page opened
  MidiBatch held_;
  std::deque<MidiReply> waiting_;  // the held receive requests, oldest first
};

}  // namespace vornix
