// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/midi_requests.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vornix {
namespace {

using Kind = MidiResponse::Kind;

// The machine's MIDI system as a script: what it lists, whether opening and
// sending work, and a log of every call the handler made.
struct FakePorts final : MidiPorts {
  // With this default the page sees input-0 (Keys), input-1 (Pads) and output-0 (Synth). An empty
  // optional plays a machine without a MIDI system.
  std::optional<Listing> listing = Listing{false, {"Keys", "Pads"}, {"Synth"}};
  bool opens = true;
  bool sends = true;
  // Backs isInputOpen(): openInput() adds an id; close(), closeAll() and keepListed() remove it.
  std::set<std::string> openInputs;
  std::vector<std::string> calls;

  // Returns a copy and leaves the script as it was, so a newSystem flag set by a test is reported
  // by every later listing until the test resets it.
  std::optional<Listing> list() override {
    calls.push_back("list");
    return listing;
  }
  // Closes the open inputs that went away, as the real ports do.
  void keepListed(const MidiPortList& list) override {
    calls.push_back("keepListed");
    std::erase_if(openInputs, [&](const std::string& id) {
      const MidiPortInfo* port = list.findInput(id);
      // A port that went away may still be in the list, marked disconnected, so a null result and
      // a cleared flag both count as gone.
      return !port || !port->connected;
    });
  }
  bool openInput(const MidiPortInfo& port) override {
    calls.push_back("openInput " + port.id + " " + port.name);
    // A refused open is still in the call log but leaves the id out of the open set.
    if (opens) openInputs.insert(port.id);
    return opens;
  }
  bool send(const MidiPortInfo& port, const std::vector<MidiMessage>& messages) override {
    // Writes each message as decimal bytes in its own brackets, so the log shows where the flat
    // request data was split: {176, 18, 13, 0xC0, 5} ends as "[ 176 18 13 ] [ 192 5 ]".
    std::string call = "send " + port.id + " " + port.name;
    for (const auto& message : messages) {
      call += " [";
      for (const auto byte : message) call += " " + std::to_string(byte);
      call += " ]";
    }
    calls.push_back(call);
    return sends;
  }
  void close(const std::string& id) override {
    calls.push_back("close " + id);
    // Erasing an absent id does nothing, which the "close" case relies on: it closes input-0
    // without having opened it.
    openInputs.erase(id);
  }
  void closeAll() override {
    calls.push_back("closeAll");
    openInputs.clear();
  }
  bool isInputOpen(const std::string& id) const override { return openInputs.contains(id); }
};

// Every answer the handler gives, in order.
struct Answers {
  std::vector<MidiResponse> given;
  MidiReply reply() {
    // The callback points back at this object, so an Answers must stay in place for as long as a
    // held receive may be answered through it.
    return [this](const MidiResponse& response) { given.push_back(response); };
  }
};

MidiRequest request(const char* op, const char* id = "", std::vector<double> data = {}) {
  return MidiRequest{op, id, std::move(data)};
}

// Built with midiPortListJson() itself, so the access cases check that this text is sent, not how
// it is spelled; port() and listUpdate() below write the spelling out by hand.
const std::string kListJson = midiPortListJson(makeMidiPortList({"Keys", "Pads"}, {"Synth"}));

// Each case gets fresh ports and a fresh handler, and must produce exactly one answer and exactly
// the listed calls. An empty call list shows that a request was refused before it reached the
// ports.
TEST(MidiRequests, AnswersEachRequestAndTouchesOnlyTheNamedListedPort) {
  struct Case {
    const char* what;
    bool accessFirst;
    // Runs after the optional access, so a case can make opening or sending fail once the list is
    // already known.
    std::function<void(FakePorts&)> machine;
    MidiRequest request;
    MidiResponse response;
    std::vector<std::string> calls;  // after the access, if any
  };
  const auto none = [](FakePorts&) {};
  // Ids count from 0 separately for inputs and outputs, so input-1 is Pads and input-2 is one past
  // the end. In the send cases the status byte sets the length: 176 takes two data bytes and 0xC0
  // takes one, hence five numbers make two messages. {176, 18} lacks its second data byte and 0xF0
  // starts a system-exclusive message; both are refused with no send call.
  const std::vector<Case> cases = {
      {"access lists the ports",
       false,
       none,
       request("access"),
       {Kind::Text, kListJson},
       {"list", "keepListed"}},
      {"access without a MIDI system",
       false,
       [](FakePorts& p) { p.listing.reset(); },
       request("access"),
       {Kind::Error, "No MIDI system is available"},
       {"list", "closeAll"}},
      {"access to another MIDI system closes everything first",
       false,
       [](FakePorts& p) { p.listing->newSystem = true; },
       request("access"),
       {Kind::Text, kListJson},
       {"list", "closeAll", "keepListed"}},
      {"open a listed input",
       true,
       none,
       request("open", "input-1"),
       {Kind::Done, ""},
       {"openInput input-1 Pads"}},
      {"open an input that will not open",
       true,
       [](FakePorts& p) { p.opens = false; },
       request("open", "input-0"),
       {Kind::Error, "Cannot open the MIDI input"},
       {"openInput input-0 Keys"}},
      {"open an unknown id",
       true,
       none,
       request("open", "input-2"),
       {Kind::Error, "Cannot open the MIDI input"},
       {}},
      {"open an output as an input",
       true,
       none,
       request("open", "output-0"),
       {Kind::Error, "Cannot open the MIDI input"},
       {}},
      {"open before access",
       false,
       none,
       request("open", "input-0"),
       {Kind::Error, "Cannot open the MIDI input"},
       {}},
      {"send two messages",
       true,
       none,
       request("send", "output-0", {176, 18, 13, 0xC0, 5}),
       {Kind::Done, ""},
       {"send output-0 Synth [ 176 18 13 ] [ 192 5 ]"}},
      {"send that the port refuses",
       true,
       [](FakePorts& p) { p.sends = false; },
       request("send", "output-0", {176, 18, 13}),
       {Kind::Error, "Cannot send the MIDI data"},
       {"send output-0 Synth [ 176 18 13 ]"}},
      {"send a message cut short",
       true,
       none,
       request("send", "output-0", {176, 18}),
       {Kind::Error, "Cannot send the MIDI data"},
       {}},
      {"send system-exclusive",
       true,
       none,
       request("send", "output-0", {0xF0, 1, 0xF7}),
       {Kind::Error, "Cannot send the MIDI data"},
       {}},
      {"send to an input",
       true,
       none,
       request("send", "input-0", {176, 18, 13}),
       {Kind::Error, "Cannot send the MIDI data"},
       {}},
      {"send before access",
       false,
       none,
       request("send", "output-0", {176, 18, 13}),
       {Kind::Error, "Cannot send the MIDI data"},
       {}},
      {"close", true, none, request("close", "input-0"), {Kind::Done, ""}, {"close input-0"}},
      {"an unknown request",
       true,
       none,
       request("listen", "input-0"),
       {Kind::Error, "Unknown MIDI request"},
       {}},
      {"no request at all", true, none, MidiRequest{}, {Kind::Error, "Unknown MIDI request"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePorts ports;
    MidiRequestHandler handler(ports);
    Answers answers;
    if (c.accessFirst) handler.handle(request("access"), answers.reply());
    c.machine(ports);
    // Drops what the access left behind, so the comparisons below see the tested request alone.
    ports.calls.clear();
    answers.given.clear();
    handler.handle(c.request, answers.reply());
    // Asserted, not just expected, because the next lines read element 0. It also catches a
    // request answered twice.
    ASSERT_EQ(answers.given.size(), 1u);
    EXPECT_EQ(answers.given[0].kind, c.response.kind);
    EXPECT_EQ(answers.given[0].text, c.response.text);
    EXPECT_EQ(ports.calls, c.calls);
  }
}

// A receive works as a long poll: its reply callback is kept and called later, by received(), by a
// further receive or by closeAll(). Here input-0 is opened while input-1 is listed but stays
// closed, so input-1 shows the filtering.
TEST(MidiRequests, AReceiveIsHeldUntilMessagesFromOpenInputsArrive) {
  FakePorts ports;
  MidiRequestHandler handler(ports);
  Answers answers;
  handler.handle(request("access"), answers.reply());
  handler.handle(request("open", "input-0"), answers.reply());
  answers.given.clear();

  handler.handle(request("receive"), answers.reply());
  EXPECT_TRUE(answers.given.empty()) << "held while nothing arrived";
  // Messages of an input the page did not open never reach it.
  handler.received({{"input-1", {0x90, 60, 100}}});
  EXPECT_TRUE(answers.given.empty());
  // A mixed batch is filtered message by message: the input-0 part answers the request and the
  // input-1 part is dropped.
  handler.received({{"input-0", {0x90, 60, 100}}, {"input-1", {0x80, 60, 0}}});
  ASSERT_EQ(answers.given.size(), 1u);
  EXPECT_EQ(answers.given[0],
            (MidiResponse{Kind::Text, R"({"messages":[["input-0",[144,60,100]]]})"}));

  // Arriving with no request waiting, messages are held for the next one.
  handler.received({{"input-0", {0xB0, 1, 2}}});
  handler.handle(request("receive"), answers.reply());
  ASSERT_EQ(answers.given.size(), 2u);
  EXPECT_EQ(answers.given[1],
            (MidiResponse{Kind::Text, R"({"messages":[["input-0",[176,1,2]]]})"}));

  // Two requests wait; what comes answers the older one, and what comes
  // after that the newer one.
  Answers older;
  // Separate collectors tell which of the two waiting replies was called.
  Answers newer;
  handler.handle(request("receive"), older.reply());
  handler.handle(request("receive"), newer.reply());
  handler.received({{"input-0", {0xB0, 1, 3}}});
  ASSERT_EQ(older.given.size(), 1u);
  EXPECT_EQ(older.given[0], (MidiResponse{Kind::Text, R"({"messages":[["input-0",[176,1,3]]]})"}));
  EXPECT_TRUE(newer.given.empty());
  handler.received({{"input-0", {0xB0, 1, 4}}});
  ASSERT_EQ(newer.given.size(), 1u);
  EXPECT_EQ(newer.given[0], (MidiResponse{Kind::Text, R"({"messages":[["input-0",[176,1,4]]]})"}));

  // A third request answers the oldest waiting one with an empty batch.
  Answers first;
  Answers second;
  Answers third;
  handler.handle(request("receive"), first.reply());
  handler.handle(request("receive"), second.reply());
  // Two receives may wait at once, so this one pushes the first out. That one gets a normal empty
  // update, not an error.
  handler.handle(request("receive"), third.reply());
  ASSERT_EQ(first.given.size(), 1u);
  EXPECT_EQ(first.given[0], (MidiResponse{Kind::Text, R"({"messages":[]})"}));
  EXPECT_TRUE(second.given.empty());
  EXPECT_TRUE(third.given.empty());

  // Closing everything (a new document) refuses both waiting ones and drops
  // what was held.
  handler.closeAll();
  for (const auto* waiting : {&second, &third}) {
    ASSERT_EQ(waiting->given.size(), 1u);
    EXPECT_EQ(waiting->given[0], (MidiResponse{Kind::Error, "MIDI access was closed"}));
  }
  // The log still holds the access and open calls, so just its last entry is compared.
  EXPECT_EQ(ports.calls.back(), "closeAll");
}

// Ten messages more than the limit arrive while no receive waits; the ten oldest must be the ones
// dropped.
TEST(MidiRequests, KeepsOnlyTheNewestMessagesForASlowPage) {
  FakePorts ports;
  MidiRequestHandler handler(ports);
  Answers answers;
  handler.handle(request("access"), answers.reply());
  handler.handle(request("open", "input-0"), answers.reply());
  MidiBatch batch;
  for (std::size_t i = 0; i < kMaxHeldMidiMessages + 10; ++i) {
    // The remainder keeps the value within the 0 to 127 of a MIDI data byte. It also tells the two
    // ends apart: the expected batch starts with value 10, while keeping the oldest would start
    // with 0.
    batch.emplace_back("input-0", MidiMessage{0xB0, 1, static_cast<std::uint8_t>(i % 128)});
  }
  handler.received(batch);
  answers.given.clear();
  handler.handle(request("receive"), answers.reply());
  ASSERT_EQ(answers.given.size(), 1u);
  const MidiBatch newest(batch.end() - static_cast<std::ptrdiff_t>(kMaxHeldMidiMessages),
                         batch.end());
  // The null argument gives an update without a port list, as the list has not changed since the
  // access.
  EXPECT_EQ(answers.given[0].text, midiUpdateJson(nullptr, newest));
}

// Runs a second access while a receive waits. On the same system the receive stays held and just
// the access is answered; on another system the receive is refused first and the list follows.
TEST(MidiRequests, AnotherMidiSystemRefusesTheWaitingReceive) {
  for (const bool newSystem : {false, true}) {
    SCOPED_TRACE(newSystem ? "another system" : "the same system");
    FakePorts ports;
    MidiRequestHandler handler(ports);
    Answers answers;
    handler.handle(request("access"), answers.reply());
    handler.handle(request("receive"), answers.reply());
    answers.given.clear();
    // Set after the first access, so only the second one can report another system.
    ports.listing->newSystem = newSystem;
    handler.handle(request("access"), answers.reply());
    if (newSystem) {
      ASSERT_EQ(answers.given.size(), 2u);
      EXPECT_EQ(answers.given[0], (MidiResponse{Kind::Error, "MIDI access was closed"}));
    } else {
      ASSERT_EQ(answers.given.size(), 1u);
    }
    EXPECT_EQ(answers.given.back().kind, Kind::Text);
  }
}

// One port of the page's list as the JSON gives it.
std::string port(const std::string& id, const std::string& name, bool connected = true) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","state":")" +
         (connected ? "connected" : "disconnected") + R"("})";
}

// A receive answer that brings the list and no messages.
std::string listUpdate(const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs,
                       const std::string& unavailable = "") {
  const auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ",") + part;
    return "[" + out + "]";
  };
  const std::string why = unavailable.empty() ? "" : R"(,"unavailable":")" + unavailable + "\"";
  return R"({"ports":{"inputs":)" + join(inputs) + R"(,"outputs":)" + join(outputs) + why +
         R"(},"messages":[]})";
}

TEST(MidiRequests, PortsThatComeAndGoReachThePageWithTheirIdsKept) {
  using Machine = std::function<void(FakePorts&)>;
  const auto inputs = [](std::vector<std::string> names) {
    return [names](FakePorts& p) { p.listing->inputs = names; };
  };
  struct Case {
    const char* what;
    Machine before;                     // the machine when access is granted
    std::vector<Machine> changes;       // each followed by the system's announcement
    std::optional<std::string> answer;  // to the next receive; nothing: held
    std::vector<std::string> calls;     // during the last announcement
  };
  const auto none = [](FakePorts&) {};
  const std::vector<Case> cases = {
      {"new ports join the list after the known ones",
       none,
       {[](FakePorts& p) {
         p.listing = MidiPorts::Listing{false, {"Drums", "Keys", "Pads"}, {"Synth", "Sampler"}};
       }},
       listUpdate({port("input-0", "Keys"), port("input-1", "Pads"), port("input-2", "Drums")},
                  {port("output-0", "Synth"), port("output-1", "Sampler")}),
       {"list", "keepListed"}},
      {"an open input that goes away is closed and shown disconnected",
       none,
       {inputs({"Pads"})},
       listUpdate({port("input-0", "Keys", false), port("input-1", "Pads")},
                  {port("output-0", "Synth")}),
       {"list", "keepListed"}},
      {"an open input that comes back is opened again under its id",
       none,
       {inputs({"Pads"}), inputs({"Pads", "Keys"})},
       listUpdate({port("input-0", "Keys"), port("input-1", "Pads")}, {port("output-0", "Synth")}),
       {"list", "keepListed", "openInput input-0 Keys"}},
      {"a change the page does not see (the program's own connections) tells nothing",
       none,
       {none},
       std::nullopt,
       {"list", "keepListed"}},
      {"the own ports are listed after the others' first ports",
       [](FakePorts& p) { p.listing->ownPorts = true; },
       {inputs({"Keys", "Pads", "Drums"})},
       listUpdate({port("input-0", "Keys"), port("input-1", "Pads"),
                   port("input-vornix", "Vornix In"), port("input-2", "Drums")},
                  {port("output-0", "Synth"), port("output-vornix", "Vornix Out")}),
       {"list", "keepListed"}},
      {"of two ports of one name, the one that stays keeps the first id",
       inputs({"Keys", "Keys"}),
       {inputs({"Keys"})},
       listUpdate({port("input-0", "Keys"), port("input-1", "Keys", false)},
                  {port("output-0", "Synth")}),
       {"list", "keepListed"}},
      {"the MIDI system goes away: every port is disconnected, and the list says why",
       [](FakePorts& p) { p.listing->ownPorts = true; },
       {[](FakePorts& p) { p.listing.reset(); }},
       listUpdate({port("input-0", "Keys", false), port("input-1", "Pads", false),
                   port("input-vornix", "Vornix In", false)},
                  {port("output-0", "Synth", false), port("output-vornix", "Vornix Out", false)},
                  "no MIDI system answers"),
       {"list", "keepListed"}},
      {"a system answers again: its ports are back, the open input opened again",
       [](FakePorts& p) { p.listing->ownPorts = true; },
       {[](FakePorts& p) { p.listing.reset(); },
        [](FakePorts& p) {
          p.listing = MidiPorts::Listing{true, {"Keys"}, {"Synth"}, true};
        }},
       listUpdate({port("input-0", "Keys"), port("input-1", "Pads", false),
                   port("input-vornix", "Vornix In")},
                  {port("output-0", "Synth"), port("output-vornix", "Vornix Out")}),
       {"list", "closeAll", "keepListed", "openInput input-0 Keys"}},
      {"another MIDI system: the old ports are gone, a port of the same name is back",
       none,
       {[](FakePorts& p) {
         p.listing = MidiPorts::Listing{true, {"Keys", "Drums"}, {}};
       }},
       listUpdate(
           {port("input-0", "Keys"), port("input-1", "Pads", false), port("input-2", "Drums")},
           {port("output-0", "Synth", false)}),
       {"list", "closeAll", "keepListed", "openInput input-0 Keys"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePorts ports;
    MidiRequestHandler handler(ports);
    Answers answers;
    c.before(ports);
    handler.handle(request("access"), answers.reply());
    handler.handle(request("open", "input-0"), answers.reply());
    for (const auto& change : c.changes) {
      change(ports);
      ports.calls.clear();
      handler.portsChanged();
    }
    EXPECT_EQ(ports.calls, c.calls);
    answers.given.clear();
    handler.handle(request("receive"), answers.reply());
    if (!c.answer) {
      EXPECT_TRUE(answers.given.empty());
      continue;
    }
    ASSERT_EQ(answers.given.size(), 1u);
    EXPECT_EQ(answers.given[0], (MidiResponse{Kind::Text, *c.answer}));
  }
}

TEST(MidiRequests, AChangeAnswersTheHeldReceiveAndNothingIsListedBeforeAccess) {
  FakePorts ports;
  MidiRequestHandler handler(ports);
  Answers answers;
  // Before access the page has no list to update, so the announcement must not even ask the system
  // for one.
  handler.portsChanged();
  EXPECT_TRUE(ports.calls.empty()) << "no listing before access";

  handler.handle(request("access"), answers.reply());
  handler.handle(request("receive"), answers.reply());
  // The single answer belongs to the access; the receive is still waiting when the port change
  // comes.
  ASSERT_EQ(answers.given.size(), 1u);
  ports.listing->outputs.clear();
  handler.portsChanged();
  ASSERT_EQ(answers.given.size(), 2u);
  EXPECT_EQ(answers.given[1],
            (MidiResponse{Kind::Text, listUpdate({port("input-0", "Keys"), port("input-1", "Pads")},
                                                 {port("output-0", "Synth", false)})}));
}

TEST(MidiRequests, AnOutputThatWentAwayRefusesSendsUntilAPortOfItsNameIsBack) {
  FakePorts ports;
  MidiRequestHandler handler(ports);
  Answers answers;
  handler.handle(request("access"), answers.reply());
  // Clears both logs first, so each call shows one send alone; at(0) throws if no answer came,
  // where plain indexing would read past the end.
  const auto sendTo = [&](const char* id) {
    answers.given.clear();
    ports.calls.clear();
    handler.handle(request("send", id, {176, 18, 64}), answers.reply());
    return answers.given.at(0).kind;
  };
  EXPECT_EQ(sendTo("output-0"), Kind::Done);
  ports.listing->outputs = {"Sampler"};
  handler.portsChanged();
  // Sampler now has Synth's old position but does not inherit output-0, so data cannot reach the
  // wrong device.
  EXPECT_EQ(sendTo("output-0"), Kind::Error);
  EXPECT_TRUE(ports.calls.empty()) << "nothing reaches the system";
  // Synth returns in second place and still gets output-0 back, because it is matched by name.
  ports.listing->outputs = {"Sampler", "Synth"};
  handler.portsChanged();
  EXPECT_EQ(sendTo("output-0"), Kind::Done);
  EXPECT_EQ(ports.calls, std::vector<std::string>{"send output-0 Synth [ 176 18 64 ]"});
}

}  // namespace
}  // namespace vornix
