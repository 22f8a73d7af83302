// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio_device/output_logic.h"

#include <gtest/gtest.h>

#include <vector>

namespace vornix::audio_device {
namespace {

using namespace std::chrono_literals;
using Clock = OutputMachine::Clock;

TEST(OutputChoice, PrefersJackThenTheSoundServerThenAlsa) {
  struct Case {
    Presence present;
    Presence allowed;
    Backend chosen;
  };
  const Presence all{true, true, true};
  const std::vector<Case> cases = {
      {{false, false, false}, all, Backend::None},
      {{true, false, false}, all, Backend::Jack},
      {{false, true, false}, all, Backend::SoundServer},
      {{false, false, true}, all, Backend::Alsa},
      {{true, true, true}, all, Backend::Jack},  // PipeWire: JACK and its server both answer
      {{false, true, true},
       all,
       Backend::SoundServer},  // ALSA's default is often the server itself
      {{true, false, true}, all, Backend::Jack},
      {{true, true, true}, {false, true, true}, Backend::SoundServer},
      {{true, true, true}, {false, false, true}, Backend::Alsa},
      {{true, false, false}, {false, true, true}, Backend::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.present.jack << c.present.soundServer << c.present.alsa << " allowed "
                 << c.allowed.jack << c.allowed.soundServer << c.allowed.alsa);
    EXPECT_EQ(chooseBackend(c.present, c.allowed), c.chosen);
  }
}

TEST(OutputChoice, StatusTexts) {
  struct Case {
    Status status;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{Phase::Starting, Backend::None}, ""},
      {{Phase::Playing, Backend::Jack}, ""},
      {{Phase::Playing, Backend::Alsa}, ""},
      {{Phase::Missing, Backend::None}, "No sound output"},
      {{Phase::Lost, Backend::Jack}, "No sound output (the JACK server went away)"},
      {{Phase::Lost, Backend::SoundServer}, "No sound output (the sound server went away)"},
      {{Phase::Lost, Backend::Alsa}, "No sound output (the sound device went away)"},
  };
  for (const Case& c : cases) EXPECT_EQ(statusText(c.status), c.text);
}

// One step of a scripted run: at `at`, the machine is asked what is due; if
// a probe is due, the step's `opens` says what opened (among the backends
// above `below`); `lose` makes the playing backend go away first.
struct Step {
  std::chrono::milliseconds at;
  bool lose = false;
  bool probe = false;             // expected: a probe is due
  Backend below = Backend::None;  // expected: the probe's floor
  Backend opens = Backend::None;  // what that probe opens
  std::optional<Status> reported;
};

void run(const std::vector<Step>& steps) {
  OutputMachine machine;
  const Clock::time_point zero{};
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "at " << step.at.count() << " ms");
    std::optional<Status> reported;
    if (step.lose) reported = machine.lost();
    const auto action = machine.due(zero + step.at);
    EXPECT_EQ(action.probe, step.probe);
    if (action.probe) {
      EXPECT_EQ(action.below, step.below);
      if (auto changed = machine.probed(step.opens, zero + step.at)) reported = changed;
    }
    EXPECT_EQ(reported, step.reported);
  }
}

TEST(OutputMachine, NothingAtTheStartIsMissingAndRetriedEveryHalfSecond) {
  run({
      {0ms, false, true, Backend::None, Backend::None, Status{Phase::Missing, Backend::None}},
      {499ms, false, false, Backend::None, Backend::None, std::nullopt},
      {500ms, false, true, Backend::None, Backend::None, std::nullopt},
      {700ms, false, false, Backend::None, Backend::None, std::nullopt},
      {1000ms, false, true, Backend::None, Backend::SoundServer,
       Status{Phase::Playing, Backend::SoundServer}},
  });
}

TEST(OutputMachine, JackGoneAndBackWithinTwoSeconds) {
  run({
      {0ms, false, true, Backend::None, Backend::Jack, Status{Phase::Playing, Backend::Jack}},
      {5000ms, false, false, Backend::None, Backend::None,
       std::nullopt},  // nothing is preferred to JACK: no probing
      // Gone: tried again at once, then every half second.
      {6000ms, true, true, Backend::None, Backend::None, Status{Phase::Lost, Backend::Jack}},
      {6400ms, false, false, Backend::None, Backend::None, std::nullopt},
      {6500ms, false, true, Backend::None, Backend::None, std::nullopt},
      {7000ms, false, true, Backend::None, Backend::Jack, Status{Phase::Playing, Backend::Jack}},
  });
}

TEST(OutputMachine, FallsBackToTheSoundServerAndReturnsToJack) {
  run({
      {0ms, false, true, Backend::None, Backend::Jack, Status{Phase::Playing, Backend::Jack}},
      {100ms, true, true, Backend::None, Backend::SoundServer,
       Status{Phase::Playing, Backend::SoundServer}},
      // While the sound server plays, only JACK is probed, once a second.
      {900ms, false, false, Backend::None, Backend::None, std::nullopt},
      {1100ms, false, true, Backend::SoundServer, Backend::None, std::nullopt},
      {2100ms, false, true, Backend::SoundServer, Backend::Jack,
       Status{Phase::Playing, Backend::Jack}},
  });
}

TEST(OutputMachine, AlsaLooksForTheServersAbove) {
  run({
      {0ms, false, true, Backend::None, Backend::Alsa, Status{Phase::Playing, Backend::Alsa}},
      {1000ms, false, true, Backend::Alsa, Backend::SoundServer,
       Status{Phase::Playing, Backend::SoundServer}},
      {2000ms, false, true, Backend::SoundServer, Backend::None, std::nullopt},
      // The sound server goes away; nothing else answers.
      {2500ms, true, true, Backend::None, Backend::None, Status{Phase::Lost, Backend::SoundServer}},
      {3000ms, false, true, Backend::None, Backend::None, std::nullopt},
  });
}

TEST(OutputMachine, LossWithoutPlayingChangesNothing) {
  OutputMachine machine;
  EXPECT_EQ(machine.lost(), std::nullopt);
  machine.probed(Backend::None, Clock::time_point{});
  EXPECT_EQ(machine.lost(), std::nullopt);
  EXPECT_EQ(machine.status(), (Status{Phase::Missing, Backend::None}));
}

}  // namespace
}  // namespace vornix::audio_device
