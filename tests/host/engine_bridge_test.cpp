// SPDX-License-Identifier: GPL-3.0-or-later
// The page's audio messages: what each asks of the engine and what the host
// keeps for the document (pure), and the control thread at work with the
// engine and a sound output that has no device (clock-paced silence).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>

#include "audio_engine/base64.h"
#include "engine_bridge/audio_requests.h"
#include "engine_bridge/engine_control.h"

namespace vornix {
namespace {

using namespace audio_engine;

TEST(AudioRequests, ReadsWhatEachMessageAsks) {
  const AudioRequests requests;
  const struct {
    const char* message;
    AudioStep::Kind kind;
    size_t commands;
    const char* error;
  } cases[] = {
      {R"({"op":"state"})", AudioStep::Kind::State, 0, ""},
      {R"({"op":"batch","commands":[{"op":"create","id":1,"kind":"gain"}]})",
       AudioStep::Kind::Submit, 1, ""},
      {R"({"op":"render","channels":1,"frames":4800,"rate":48000,"commands":[]})",
       AudioStep::Kind::Render, 0, ""},
      {R"({"op":"batch"})", AudioStep::Kind::Refuse, 0, "missing \"commands\""},
      {"not json", AudioStep::Kind::Refuse, 0, "the message is not JSON"},
      {R"({"op":"render","channels":2,"frames":2880001,"rate":48000,"commands":[]})",
       AudioStep::Kind::Refuse, 0, "an offline render is at most 60 s long"},
      {R"({"op":"render","channels":2,"frames":2880000,"rate":48000,"commands":[]})",
       AudioStep::Kind::Render, 0, ""},
  };
  for (const auto& c : cases) {
    const AudioStep step = requests.read(c.message);
    EXPECT_EQ(step.kind, c.kind) << c.message;
    EXPECT_EQ(step.batch.size(), c.commands) << c.message;
    EXPECT_EQ(step.error, c.error) << c.message;
  }
}

// A render may use a buffer a live batch made and has not released: its
// samples go first in the render's batch, once, unless the render makes that
// buffer itself. A reset releases every node and buffer the document made.
TEST(AudioRequests, RendersDrawOnTheDocumentsLiveBuffers) {
  AudioRequests requests;
  AudioStep live = requests.read(R"({"op":"batch","commands":[
      {"op":"create","id":1,"kind":"convolver"},{"op":"create","id":2,"kind":"gain"},
      {"op":"buffer","id":5,"rate":48000,"data":[[1,0.5]]},
      {"op":"buffer","id":6,"rate":48000,"data":[[2]]},
      {"op":"buffer","id":7,"rate":48000,"data":[[3]]}]})");
  ASSERT_EQ(live.kind, AudioStep::Kind::Submit);
  requests.taken(live.batch);
  AudioStep later = requests.read(
      R"({"op":"batch","commands":[{"op":"release","id":2},{"op":"releaseBuffer","id":7}]})");
  requests.taken(later.batch);
  EXPECT_EQ(requests.nodes(), 1u);
  EXPECT_EQ(requests.buffers(), 2u);

  const AudioStep render = requests.read(R"({"op":"render","channels":1,"frames":128,
      "rate":48000,"commands":[
      {"op":"create","id":1,"kind":"convolver"},{"op":"create","id":2,"kind":"convolver"},
      {"op":"buffer","id":6,"rate":48000,"data":[[9]]},
      {"op":"setBuffer","id":1,"buffer":5},{"op":"setBuffer","id":2,"buffer":5},
      {"op":"setBuffer","id":2,"buffer":6},{"op":"setBuffer","id":2,"buffer":7}]})");
  ASSERT_EQ(render.kind, AudioStep::Kind::Render);
  ASSERT_EQ(render.batch.size(), 8u);  // buffer 5 supplied; 6 is the render's own; 7 was released
  const auto& supplied = std::get<CreateBuffer>(render.batch[0]);
  EXPECT_EQ(supplied.id, 5u);
  EXPECT_EQ(supplied.data, (std::vector<std::vector<float>>{{1.f, 0.5f}}));
  EXPECT_TRUE(std::holds_alternative<CreateNode>(render.batch[1]));

  const Batch reset = requests.reset();
  ASSERT_EQ(reset.size(), 3u);
  EXPECT_EQ(std::get<ReleaseNode>(reset[0]).id, 1u);
  EXPECT_EQ(std::get<ReleaseBuffer>(reset[1]).id, 5u);
  EXPECT_EQ(std::get<ReleaseBuffer>(reset[2]).id, 6u);
  EXPECT_EQ(requests.nodes() + requests.buffers(), 0u);
  EXPECT_TRUE(requests.reset().empty());
}

TEST(AudioRequests, RepliesAreTheProtocolsJson) {
  const auto time = nlohmann::json::parse(timeReply(1.5, 44100));
  EXPECT_EQ(time["time"], 1.5);
  EXPECT_EQ(time["rate"], 44100);
  const auto render = nlohmann::json::parse(renderReply(48000, {{0.5f, -1.f}, {0.25f}}));
  EXPECT_EQ(render["rate"], 48000);
  ASSERT_EQ(render["channels"].size(), 2u);
  EXPECT_EQ(decodeSamples(render["channels"][0].get<std::string>()),
            (std::vector<float>{0.5f, -1.f}));
}

TEST(AudioRequests, EventDetailsCarryTheSystemsTextWhole) {
  struct Case {
    std::string text;      // as the system gave it
    std::string expected;  // as the page reads it
  };
  const Case cases[] = {
      {"the disk is full", "the disk is full"},
      {"a \"quoted\" \\ name\non two lines", "a \"quoted\" \\ name\non two lines"},
      // A localized error and a download folder's name keep their letters.
      {"Aucun espace disponible sur le p\u00e9riph\u00e9rique",
       "Aucun espace disponible sur le p\u00e9riph\u00e9rique"},
      {"/home/\u00e5sa/T\u00e9l\u00e9chargements", "/home/\u00e5sa/T\u00e9l\u00e9chargements"},
      // A file name that is not UTF-8: the bad byte only is replaced.
      {"take-\xff.wav", "take-\uFFFD.wav"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::string detail = textEventDetail({{"id", "7"}, {"reason", text}});
    const auto parsed = nlohmann::json::parse(detail);
    EXPECT_EQ(parsed["id"], "7");
    EXPECT_EQ(parsed["reason"], expected);
    EXPECT_EQ(detail.find("\\u00e9"), std::string::npos) << "letters go as they are";
  }
}

// Waits for one reply of the control thread.
struct Answer {
  std::mutex lock;
  std::condition_variable done;
  bool replied = false;
  bool ok = false;
  std::string text;

  EngineControl::Reply reply() {
    return [this](bool good, const std::string& answer) {
      const std::lock_guard guard(lock);
      replied = true;
      ok = good;
      text = answer;
      done.notify_all();
    };
  }
  void wait() {
    std::unique_lock guard(lock);
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(20), [this] { return replied; }));
  }
};

Answer& ask(EngineControl& control, const std::string& message, Answer& answer) {
  control.request(message, answer.reply());
  answer.wait();
  return answer;
}

audio_device::OutputOptions silentOutput() {
  audio_device::OutputOptions options;
  options.allowed = {false, false, false};
  options.realTime = false;
  return options;
}

// With no device the engine still runs, paced by the clock: a batch is taken
// and answered with the clock, a stream destination's input reaches the take's
// tap, an offline render draws on a live buffer, a refused batch changes
// nothing, and a new document starts with none of the last one's nodes.
TEST(EngineControl, RunsThePagesGraphWithoutADevice) {
  std::mutex lock;
  std::vector<audio_device::Status> statuses;
  double preparedRate = 0;
  EngineControl control(silentOutput(), {[&](const audio_device::Status& s) {
                                           const std::lock_guard guard(lock);
                                           statuses.push_back(s);
                                         },
                                         [&](double rate, double) {
                                           const std::lock_guard guard(lock);
                                           preparedRate = rate;
                                         }});
  control.start();
  const std::string ones = encodeSamples(std::vector<float>(256, 0.25f));
  {
    Answer answer;
    ask(control,
        R"({"op":"batch","commands":[{"op":"create","id":1,"kind":"oscillator"},
        {"op":"create","id":2,"kind":"streamDestination"},{"op":"connect","from":1,"to":2},
        {"op":"buffer","id":3,"rate":48000,"data64":[")" +
            ones + R"("]},{"op":"start","id":1,"when":0}]})",
        answer);
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto reply = nlohmann::json::parse(answer.text);
    EXPECT_EQ(reply["rate"], 48000);
    EXPECT_GE(reply["time"].get<double>(), 0);
  }
  // The tap carries the oscillator.
  std::vector<float> frames(2 * 4096);
  float loudest = 0;
  for (int tries = 0; tries < 200 && loudest < 0.5f; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t got = control.tap().read(frames.data(), 4096);
    for (size_t i = 0; i < 2 * got; ++i) loudest = std::max(loudest, std::fabs(frames[i]));
  }
  EXPECT_GT(loudest, 0.5f);
  {
    Answer answer;
    ask(control, R"({"op":"render","channels":1,"frames":128,"rate":48000,"commands":[
        {"op":"create","id":1,"kind":"bufferSource"},{"op":"setBuffer","id":1,"buffer":3},
        {"op":"connect","from":1,"to":0},{"op":"start","id":1,"when":0}]})",
        answer);
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto reply = nlohmann::json::parse(answer.text);
    EXPECT_EQ(decodeSamples(reply["channels"][0].get<std::string>()),
              std::vector<float>(128, 0.25f));
  }
  {
    Answer answer;
    ask(control,
        R"({"op":"batch","commands":[{"op":"create","id":9,"kind":"gain"},{"op":"create","id":1,"kind":"gain"}]})",
        answer);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "command 1: node 1 exists already");
  }
  control.newDocument();
  {
    Answer answer;
    ask(control,
        R"({"op":"batch","commands":[{"op":"create","id":1,"kind":"gain"},{"op":"create","id":9,"kind":"gain"}]})",
        answer);
    EXPECT_TRUE(answer.ok) << answer.text;
  }
  {
    Answer answer;
    ask(control, R"({"op":"render","channels":1,"frames":128,"rate":48000,"commands":[
        {"op":"create","id":1,"kind":"bufferSource"},{"op":"setBuffer","id":1,"buffer":3}]})",
        answer);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "command 1: unknown buffer 3");
  }
  const std::lock_guard guard(lock);
  EXPECT_EQ(preparedRate, 48000);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().phase, audio_device::Phase::Missing);
}

}  // namespace
}  // namespace vornix
