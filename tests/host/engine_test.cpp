// SPDX-License-Identifier: GPL-3.0-or-later
// The sound engine's behaviour that the reference renderer cannot check:
// convolution against a direct sum, batches applied whole or not at all,
// the standard's connection rules, rendering in any frame count without
// allocating, the take's tap, and a rate change.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "audio_engine/engine.h"

namespace {

// Counts allocations made while `counting` is set (the render thread must make none).
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vornix::audio_engine {
namespace {

constexpr double kRate = 48000;

Batch oscillator(NodeId id, const char* type, double freq) {
  return {CreateNode{id, NodeKind::Oscillator}, SetType{id, type},
          SetValueAtTime{id, ParamName::Frequency, freq, 0}, Start{id, 0}};
}

Batch join(std::initializer_list<Batch> parts) {
  Batch out;
  for (const Batch& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<float> renderMono(const Batch& batch, size_t frames) {
  OfflineResult result = renderOffline(batch, 1, frames, kRate).get();
  EXPECT_EQ(result.error, "");
  return result.channels.empty() ? std::vector<float>(frames) : result.channels[0];
}

std::vector<float> noise(size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i)
    out[i] = uniform(random) * std::exp(-8.f * static_cast<float>(i) / static_cast<float>(frames));
  return out;
}

TEST(Convolver, MatchesDirectConvolutionForShortAndPartitionedImpulses) {
  // 40 frames: one partition; 3000 and 20000: several partition sizes, the
  // later ones on the convolver's own threads.
  for (size_t length : {40u, 3000u, 20000u}) {
    const std::vector<float> left = noise(length, 1), right = noise(length, 2);
    const size_t frames = 24000;
    Batch batch = join({oscillator(1, "square", 330),
                        {CreateBuffer{1, kRate, {left, right}}, CreateNode{2, NodeKind::Convolver},
                         SetNormalize{2, false}, SetBuffer{2, 1}, Connect{1, 2, {}},
                         Connect{2, kDestination, {}}}});
    OfflineResult wet = renderOffline(batch, 2, frames, kRate).get();
    ASSERT_EQ(wet.error, "");
    const std::vector<float> dry =
        renderMono(join({oscillator(1, "square", 330), {Connect{1, kDestination, {}}}}), frames);
    for (int c = 0; c < 2; ++c) {
      const std::vector<float>& impulse = c == 0 ? left : right;
      double worst = 0;
      for (size_t n = 0; n < frames; ++n) {
        double sum = 0;
        for (size_t k = 0; k < length && k <= n; ++k) sum += double{impulse[k]} * dry[n - k];
        worst = std::max(worst, std::abs(sum - wet.channels[c][n]));
      }
      // Float FFT rounding, relative to outputs of up to about sqrt(length).
      EXPECT_LT(worst, 1e-5 * std::sqrt(static_cast<double>(length)) + 1e-5)
          << "impulse of " << length << " frames, channel " << c;
    }
  }
}

TEST(Convolver, NormalizationFollowsTheStandard) {
  BufferData impulse{44100, {std::vector<float>(1000, 0.5f), std::vector<float>(1000, -0.5f)}};
  EXPECT_FLOAT_EQ(normalizationScale(impulse), 0.00125f / 0.5f);
  impulse.rate = 48000;
  EXPECT_FLOAT_EQ(normalizationScale(impulse), 0.00125f / 0.5f * 44100.f / 48000.f);
  BufferData silent{44100, {std::vector<float>(10, 0.f)}};
  EXPECT_FLOAT_EQ(normalizationScale(silent), 0.00125f / 0.000125f);  // the power's floor
}

// A voice-like graph: LFO into frequency and output gain, shaper, filter, reverb.
Batch voice() {
  return join({oscillator(1, "sine", 330),
               oscillator(2, "square", 7),
               {CreateNode{3, NodeKind::Gain},
                SetValueAtTime{3, ParamName::Gain, 200, 0},
                CreateNode{4, NodeKind::WaveShaper},
                SetCurve{4, {-1, -0.5f, 0.5f, 1}},
                CreateNode{5, NodeKind::Biquad},
                SetType{5, "lowpass"},
                SetValueAtTime{5, ParamName::Frequency, 2500, 0},
                CreateBuffer{1, kRate, {noise(4800, 3), noise(4800, 4)}},
                CreateNode{6, NodeKind::Convolver},
                SetBuffer{6, 1},
                CreateNode{7, NodeKind::Gain},
                CreateNode{8, NodeKind::StreamDestination},
                Connect{2, 3, {}},
                Connect{3, 1, ParamName::Frequency},
                Connect{2, 7, ParamName::Gain},
                Connect{1, 4, {}},
                Connect{4, 5, {}},
                Connect{5, 6, {}},
                Connect{5, 7, {}},
                Connect{6, 7, {}},
                Connect{7, kDestination, {}},
                Connect{7, 8, {}}}});
}

std::vector<float> renderLive(Engine& engine, size_t frames, size_t chunk) {
  std::vector<float> left(frames), right(frames);
  for (size_t done = 0; done < frames; done += chunk)
    engine.render(left.data() + done, right.data() + done, std::min(chunk, frames - done));
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

TEST(Engine, RendersAnyFrameCountWithoutAllocating) {
  // Offline engines (sync convolution) so that chunkings can be compared exactly.
  std::vector<float> reference;
  for (size_t chunk : {128u, 1u, 37u, 500u, 4096u}) {
    Engine engine(2, true);
    engine.prepare(kRate, 4096);
    ASSERT_TRUE(engine.submit(voice()));
    std::vector<float> out(2 * 9600);
    counting = true;
    for (size_t done = 0; done < 9600; done += chunk) {
      const size_t n = std::min(chunk, 9600 - done);
      engine.render(out.data() + done, out.data() + 9600 + done, n);
    }
    counting = false;
    EXPECT_EQ(allocations.exchange(0), 0) << "chunks of " << chunk;
    if (reference.empty())
      reference = out;
    else
      EXPECT_EQ(out, reference) << "chunks of " << chunk;
  }
}

TEST(Engine, AppliesABatchWholeOrNotAtAll) {
  Engine engine(2, true);
  engine.prepare(kRate, 128);
  Batch bad =
      join({oscillator(1, "sine", 440), {Connect{1, kDestination, {}}, Connect{1, 99, {}}}});
  SubmitResult refused = engine.submit(bad);
  EXPECT_EQ(refused.error, "command 5: unknown node 99");
  // Nothing of it was kept: node 1 does not exist, and nothing sounds.
  EXPECT_EQ(engine.submit({Disconnect{1, {}, {}}}).error, "command 0: unknown node 1");
  std::vector<float> out = renderLive(engine, 512, 512);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0; }));
}

TEST(Engine, RefusesWhatTheStandardRefuses) {
  Engine engine(2, true);
  engine.prepare(kRate, 128);
  ASSERT_TRUE(
      engine.submit(join({oscillator(1, "sine", 440),
                          {CreateNode{2, NodeKind::Gain}, CreateNode{3, NodeKind::Gain}}})));
  const std::pair<Command, const char*> cases[] = {
      {Start{1, 0}, "node 1 was started already"},
      {Stop{2, 0}, "gain has no start or stop"},
      {CreateNode{2, NodeKind::Gain}, "node 2 exists already"},
      {Connect{2, 1, {}}, "oscillator has no input"},
      {Connect{kDestination, 2, {}}, "destination has no output"},
      {Connect{2, 1, ParamName::Q}, "oscillator has no Q"},
      {SetType{1, "sawtooth"}, "unsupported oscillator type \"sawtooth\""},
      {SetValueAtTime{2, ParamName::Gain, 1e39, 0}, "the value is not a finite number"},
      {SetValueAtTime{2, ParamName::Gain, 1, -1}, "the time is not a finite number >= 0"},
      {SetBuffer{2, 5}, "unknown buffer 5"},
      {CreateBuffer{5, 44100, {{1, 2, 3}}}, ""},  // taken; setting it below is refused
      {ReleaseNode{kDestination}, "the destination cannot be released"},
  };
  for (const auto& [command, error] : cases)
    EXPECT_EQ(engine.submit({command}).error,
              error == std::string() ? "" : "command 0: " + std::string(error));
  EXPECT_EQ(engine.submit({CreateNode{9, NodeKind::Convolver}, SetBuffer{9, 5}}).error,
            "command 1: the buffer's rate 44100.000000 differs from the engine's 48000.000000");
  // A stop before a start, and a cycle.
  ASSERT_TRUE(engine.submit({CreateNode{4, NodeKind::Oscillator}}));
  EXPECT_EQ(engine.submit({Stop{4, 0}}).error, "command 0: node 4 was not started");
  EXPECT_EQ(engine.submit({Connect{2, 3, {}}, Connect{3, 2, ParamName::Gain}}).error,
            "the connections would make a cycle");
}

TEST(Engine, ConnectionsFollowTheStandard) {
  const Batch base = join({oscillator(1, "sine", 440), {CreateNode{2, NodeKind::Gain}}});
  const std::vector<float> once =
      renderMono(join({base, {Connect{1, 2, {}}, Connect{2, kDestination, {}}}}), 1024);
  // Connecting again changes nothing.
  EXPECT_EQ(
      renderMono(join({base, {Connect{1, 2, {}}, Connect{1, 2, {}}, Connect{2, kDestination, {}}}}),
                 1024),
      once);
  // disconnect() removes every outgoing connection, to nodes and to parameters.
  const std::vector<float> none = renderMono(
      join({base,
            {Connect{1, 2, {}}, Connect{1, kDestination, {}}, Connect{1, 2, ParamName::Gain},
             Connect{2, kDestination, {}}, Disconnect{1, {}, {}}}}),
      1024);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float v) { return v == 0; }));
  // disconnect(destination) removes just that connection: the sine into the
  // gain's parameter goes, its input stays, and the gain plays the sine.
  EXPECT_EQ(renderMono(join({base,
                             {Connect{1, 2, {}}, Connect{1, 2, ParamName::Gain},
                              Connect{2, kDestination, {}}, Disconnect{1, 2, ParamName::Gain}}}),
                       1024),
            once);
  // The sine straight to the destination goes; through the gain it stays.
  EXPECT_EQ(renderMono(join({base,
                             {Connect{1, 2, {}}, Connect{1, kDestination, {}},
                              Connect{2, kDestination, {}}, Disconnect{1, kDestination, {}}}}),
                       1024),
            once);
  // A connection that is not there is refused, as the standard throws.
  Engine engine(1, true);
  engine.prepare(kRate, kQuantum);
  ASSERT_TRUE(engine.submit(join({base, {Connect{1, 2, {}}}})));
  const std::pair<Disconnect, const char*> refused[] = {
      {Disconnect{1, kDestination, {}}, "command 0: node 1 is not connected to node 0"},
      {Disconnect{1, 2, ParamName::Gain}, "command 0: node 1 is not connected to node 2's gain"},
      {Disconnect{1, 9, {}}, "command 0: unknown node 9"},
  };
  for (const auto& [command, error] : refused) EXPECT_EQ(engine.submit({command}).error, error);
  // A node output into a parameter adds to its value: gain 0 plus the sine is sine × sine.
  const std::vector<float> squared =
      renderMono(join({base,
                       {SetValueAtTime{2, ParamName::Gain, 0, 0}, Connect{1, 2, {}},
                        Connect{1, 2, ParamName::Gain}, Connect{2, kDestination, {}}}}),
                 1024);
  for (size_t i = 0; i < 1024; ++i) EXPECT_NEAR(squared[i], once[i] * once[i], 1e-6);
}

TEST(Engine, LaterSettingForOneMomentWinsAndFullTimelinesAreCounted) {
  Batch batch = join({oscillator(1, "sine", 440), {CreateNode{2, NodeKind::Gain}}});
  const double t = 256 / kRate;
  batch.push_back(SetValueAtTime{2, ParamName::Gain, 0.25, t});
  batch.push_back(SetValueAtTime{2, ParamName::Gain, 0.5, t});
  batch.push_back(Connect{1, 2, {}});
  batch.push_back(Connect{2, kDestination, {}});
  const std::vector<float> out = renderMono(batch, 512);
  const std::vector<float> plain =
      renderMono(join({oscillator(1, "sine", 440), {Connect{1, kDestination, {}}}}), 512);
  EXPECT_EQ(out[255], plain[255]);
  EXPECT_FLOAT_EQ(out[300], 0.5f * plain[300]);

  Engine engine(2, true);
  engine.prepare(kRate, 128);
  Batch many = {CreateNode{2, NodeKind::Gain}};
  for (int i = 0; i < 70; ++i) many.push_back(SetValueAtTime{2, ParamName::Gain, 1, 1.0 + i});
  ASSERT_TRUE(engine.submit(many));
  renderLive(engine, 128, 128);
  EXPECT_EQ(engine.droppedEvents(), 70u - Param::kMaxEvents);
}

TEST(Oscillator, SquareBackwardsIsTheMirrorImage) {
  const auto forward =
      renderMono(join({oscillator(1, "square", 700), {Connect{1, kDestination, {}}}}), 2048);
  const auto backward =
      renderMono(join({oscillator(1, "square", -700), {Connect{1, kDestination, {}}}}), 2048);
  for (size_t i = 1; i < 2048; ++i) ASSERT_NEAR(backward[i], -forward[i], 1e-6) << i;
  for (float v : backward) ASSERT_LE(std::abs(v), 1.f);
}

TEST(Engine, TapCarriesTheStreamDestinationsInput) {
  Engine engine(2, false);
  engine.prepare(kRate, 256);
  ASSERT_TRUE(engine.submit(join({oscillator(1, "sine", 440),
                                  {CreateNode{2, NodeKind::StreamDestination}, Connect{1, 2, {}},
                                   Connect{1, kDestination, {}}}})));
  const std::vector<float> out = renderLive(engine, 1024, 256);
  std::vector<float> taken(2 * 2048);
  ASSERT_EQ(engine.tap().read(taken.data(), 2048), 1024u);
  for (size_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(taken[2 * i], out[i]);  // mono to stereo: both channels
    ASSERT_EQ(taken[2 * i + 1], out[i]);
  }
  EXPECT_EQ(engine.tap().dropped(), 0u);
}

TEST(Engine, TakesBatchesWhileRendering) {
  // A render thread runs flat out while the control side builds, changes and
  // releases nodes, curves and impulses: every handover and every object
  // freed on the control side (run under AddressSanitizer too).
  Engine engine(2, false);
  engine.prepare(kRate, 256);
  ASSERT_TRUE(engine.submit({CreateNode{1, NodeKind::Convolver}, Connect{1, kDestination, {}}}));
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<float> left(256), right(256);
    while (!stop.load()) engine.render(left.data(), right.data(), 256);
  });
  for (NodeId i = 0; i < 300; ++i) {
    const NodeId id = 10 + 2 * i;
    Batch batch = join(
        {oscillator(id, "sine", 100 + i),
         {CreateNode{id + 1, NodeKind::WaveShaper}, SetCurve{id + 1, {-1, 0.5f, 1}},
          Connect{id, id + 1, {}}, Connect{id + 1, 1, {}}, Connect{id + 1, kDestination, {}}}});
    if (i > 0) batch.insert(batch.end(), {ReleaseNode{id - 2}, ReleaseNode{id - 1}});
    if (i % 30 == 0)
      batch.insert(batch.end(), {CreateBuffer{i + 1, kRate, {noise(2000 + i, i)}},
                                 SetBuffer{1, i + 1}, ReleaseBuffer{i + 1}});
    ASSERT_TRUE(engine.submit(batch)) << i;
  }
  stop = true;
  audio.join();
  EXPECT_GT(engine.currentTime(), 0);
}

TEST(Engine, FollowsARateChange) {
  Engine engine(2, false);
  engine.prepare(kRate, 256);
  ASSERT_TRUE(engine.submit(
      join({oscillator(1, "sine", 441),
            {CreateBuffer{1, kRate, {noise(300, 5)}}, CreateNode{2, NodeKind::Convolver},
             SetBuffer{2, 1}, Connect{1, 2, {}}, Connect{2, kDestination, {}}}})));
  const std::vector<float> before = renderLive(engine, 9600, 256);
  EXPECT_NEAR(engine.currentTime(), 0.2, 1e-12);
  engine.prepare(44100, 256);
  const std::vector<float> after = renderLive(engine, 4480, 448);
  EXPECT_NEAR(engine.currentTime(), 0.2 + 4480 / 44100.0, 1e-12);
  EXPECT_EQ(engine.sampleRate(), 44100);
  // The re-configured convolver sounds at the new rate.
  const float peakBefore = *std::max_element(before.begin(), before.end());
  EXPECT_GT(peakBefore, 0.f);
  EXPECT_GT(*std::max_element(after.begin(), after.end()), 0.5f * peakBefore);
  // Changes after the change still apply.
  ASSERT_TRUE(engine.submit({Disconnect{2, {}, {}}}));
  const std::vector<float> out = renderLive(engine, 256, 256);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0; }));
}

}  // namespace
}  // namespace vornix::audio_engine
