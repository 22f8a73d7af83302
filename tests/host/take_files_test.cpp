// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine_bridge/take_tap.h"
#include "recordings/take_requests.h"

namespace vornix {
namespace {

using std::chrono::system_clock;
namespace fs = std::filesystem;

// 2026-12-15T03:30:00.123Z
const system_clock::time_point kStart =
    system_clock::time_point(std::chrono::milliseconds(1797305400123LL));

// A file that is missing or cannot be opened reads as an empty string, so the failure shows up in
// the caller's comparison.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// WAV numbers are little-endian, so the loop starts at the highest byte: 10 27 00 00 (hex) gives
// 0x2710, or 10000. The cast to an unsigned byte stops values from 0x80 up from being
// sign-extended over the other bits. The caller must make sure that four bytes exist at `at`.
std::uint32_t u32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

// Checks that `path` is a float WAV file whose sizes agree with its length,
// and returns its sample bytes.
std::string samplesOf(const fs::path& path, std::uint16_t channels = 2) {
  const std::string bytes = slurp(path);
  EXPECT_GE(bytes.size(), kTakeHeaderBytes) << path;
  // EXPECT does not stop the function, and on a short file the reads below would run past the end
  // or throw.
  if (bytes.size() < kTakeHeaderBytes) return {};
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first eight bytes, which are the tag and the size field itself.
  EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8) << "RIFF size of " << path;
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(50, 4), "data");
  const std::size_t data = bytes.size() - kTakeHeaderBytes;
  EXPECT_EQ(u32At(bytes, 54), data) << "data size of " << path;
  // A sample takes four bytes, so 8000 data bytes in 2 channels must be recorded as 8000 / 8 =
  // 1000 frames.
  EXPECT_EQ(u32At(bytes, 46), data / (4u * channels)) << "frames in the fact chunk of " << path;
  return bytes.substr(kTakeHeaderBytes);
}

// `frames` frames of 2 channels whose bytes count up from `seed`.
std::string frames(std::size_t count, char seed) {
  // Eight bytes a frame: two channels of four-byte floats. The values wrap after 256 bytes, and
  // different seeds make blocks told apart by content, so lost or swapped blocks show.
  std::string out(count * 8, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(seed + i);
  return out;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class TakeFiles : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart; the first removal clears what an
  // earlier process with the same id may have left.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vornix-takes-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The time is the same for every request, so all takes started through here ask for the same
  // file name.
  Response post(const std::string& path, const std::string& body = {}) {
    return takes_.answer(OriginRequest{"POST", path, body}, kStart);
  }
  static std::string text(const Response& r) { return std::string(r.body.begin(), r.body.end()); }
  std::string start() {
    const Response r = post("/takes/start", "48000 2");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 200) << text(r);
    return text(r);
  }

  fs::path dir_;
  TakeRequests takes_{[this] { return std::vector<fs::path>{dir_}; }};
};

TEST_F(TakeFiles, AStreamedTakeIsAValidWavAfterEveryBlockAndEndsUnderItsFinalName) {
  const std::string id = start();
  const fs::path part = dir_ / "Quenmar_recording_2026-12-15T03-30-00-123Z.wav.part";
  EXPECT_EQ(namesIn(dir_), std::set<std::string>{part.filename()});
  EXPECT_EQ(samplesOf(part), "");

  const std::string first = frames(1000, 'a'), second = frames(24, 'q');
  EXPECT_EQ(text(post("/takes/" + id + "/append", first)), "1000");
  EXPECT_EQ(samplesOf(part), first);
  EXPECT_EQ(text(post("/takes/" + id + "/append", second)), "1024");
  EXPECT_EQ(samplesOf(part), first + second);
  EXPECT_TRUE(takes_.recording());

  // The page sends the time of the stop; the host names the take from it.
  const Response done = post("/takes/" + id + "/finish", "1797305460007");
  ASSERT_EQ(done.status, 200) << text(done);
  const fs::path final = dir_ / "Quenmar_recording_2026-12-15T03-31-00-007Z.wav";
  EXPECT_EQ(text(done), final.string());
  EXPECT_EQ(namesIn(dir_), std::set<std::string>{final.filename()});
  EXPECT_EQ(samplesOf(final), first + second);
  EXPECT_FALSE(takes_.recording());
}

// The refused requests are sent while a take is open, so the append afterwards can prove that none
// of them added data or ended it: its answer is 3, just its own frames.
TEST_F(TakeFiles, RefusesWhatIsNotATakeRequestAndKeepsTheTakeGoing) {
  const std::string id = start();
  struct Case {
    std::string method, path, body;
    int status;
  };
  const Case cases[] = {
      {"GET", "/takes/start", "48000 2", 405},
      {"POST", "/takes/start", "", 400},
      {"POST", "/takes/start", "48000", 400},
      {"POST", "/takes/start", "0 2", 400},
      {"POST", "/takes/start", "48000 0", 400},
      {"POST", "/takes/start", "48000 2 x", 400},
      {"POST", "/takes/start", "-1 2", 400},
      {"POST", "/takes/start", "48000 99", 400},
      {"POST", "/takes/" + id + "/append", std::string(7, 'x'), 400},  // not whole frames
      {"POST", "/takes/99/append", frames(1, 'a'), 404},
      {"POST", "/takes/" + id + "/rename", "x", 404},
      {"POST", "/takes/" + id, "", 404},
      {"POST", "/settings/state", "", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(takes_.answer(OriginRequest{c.method, c.path, c.body}, kStart).status, c.status)
        << c.method << " " << c.path << " '" << c.body << "'";
  }
  // None of them touched the take.
  EXPECT_EQ(text(post("/takes/" + id + "/append", frames(3, 'a'))), "3");
  ASSERT_EQ(post("/takes/" + id + "/finish", "t.wav").status, 200);
  EXPECT_EQ(samplesOf(dir_ / "t.wav"), frames(3, 'a'));
  EXPECT_EQ(post("/takes/" + id + "/finish", "t.wav").status, 404);  // ended once
}

TEST_F(TakeFiles, AFinalNameStaysInTheDirectoryAndNeverReplacesAFile) {
  std::ofstream(dir_ / "x.wav") << "the player's own file";
  const std::string a = start();
  const Response r = post("/takes/" + a + "/finish", "../../x.wav");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(text(r), (dir_ / "x (1).wav").string());
  EXPECT_EQ(slurp(dir_ / "x.wav"), "the player's own file");
  // Two takes started in the same millisecond get files of their own.
  const std::string b = start(), c = start();
  EXPECT_NE(b, c);
  EXPECT_EQ(namesIn(dir_).size(), 4u);
  // A stop time beyond the year 9999 names no time: it is taken as a name.
  const Response far = post("/takes/" + b + "/finish", "253402300800000");
  EXPECT_EQ(text(far), (dir_ / "253402300800000").string());
}

TEST_F(TakeFiles, EndingAllKeepsEveryOpenTakeNamedForTheMomentItEnded) {
  const std::string a = start(), b = start();
  post("/takes/" + a + "/append", frames(10, 'a'));
  post("/takes/" + b + "/append", frames(20, 'b'));
  // Five seconds after the start gives 03-30-05-123Z for both takes. They are ended in the order
  // they were started, so the second one gets the " (1)".
  const auto kept = takes_.endAll(kStart + std::chrono::seconds(5));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_FALSE(takes_.recording());
  EXPECT_EQ(kept[0].filename(), "Quenmar_recording_2026-12-15T03-30-05-123Z.wav");
  EXPECT_EQ(kept[1].filename(), "Quenmar_recording_2026-12-15T03-30-05-123Z (1).wav");
  EXPECT_EQ(samplesOf(kept[0]), frames(10, 'a'));
  EXPECT_EQ(samplesOf(kept[1]), frames(20, 'b'));
  EXPECT_EQ(post("/takes/" + a + "/append", frames(1, 'a')).status, 404);
  EXPECT_TRUE(takes_.endAll(kStart).empty());
}

TEST_F(TakeFiles, AFolderThatCannotTakeTheFileSaysWhy) {
  fs::remove_all(dir_);
  std::ofstream(dir_) << "a file where the folder was";
  const Response r = post("/takes/start", "48000 2");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(text(r).find("Not a directory"), std::string::npos) << text(r);
  fs::remove(dir_);
  EXPECT_FALSE(takes_.recording());
}

// A file size limit makes the disk refuse a block part way, as a full disk
// does; the take keeps what was written whole and says why it stopped.
TEST_F(TakeFiles, ADiskThatRefusesABlockKeepsTheFramesWrittenWhole) {
  const std::string id = start();
  ASSERT_EQ(post("/takes/" + id + "/append", frames(100, 'a')).status, 200);

  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process; when it is ignored, a write past the limit fails with
  // EFBIG instead.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered, since a process without privileges may raise that again up to
  // the hard limit. The 3 spare bytes make the limit fall inside a frame.
  small.rlim_cur = kTakeHeaderBytes + 100 * 8 + 50 * 8 + 3;  // room for 50⅜ more frames
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both answers are stored and checked only after the limit is restored, so that a failed check
  // cannot return early and leave later tests with a tiny file limit.
  const Response refused = post("/takes/" + id + "/append", frames(100, 'b'));
  const Response again = post("/takes/" + id + "/append", frames(1, 'c'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(text(refused), std::strerror(EFBIG));
  EXPECT_EQ(again.status, 507);
  EXPECT_EQ(text(again), std::strerror(EFBIG));
  // A take that has refused blocks can still be finished and keeps its earlier frames.
  const Response done = post("/takes/" + id + "/finish", "full.wav");
  ASSERT_EQ(done.status, 200);
  const std::string kept = samplesOf(dir_ / "full.wav");
  // What the disk took of the refused block may stay, in whole frames only.
  EXPECT_EQ(kept.substr(0, 800), frames(100, 'a'));
  EXPECT_EQ(kept.size() % 8, 0u);
  // At most the 100 accepted frames plus the 50 whole ones that fitted, 1200 bytes; the 3 bytes of
  // a broken frame must be gone.
  EXPECT_LE(kept.size(), 150u * 8);
}

// Interleaved frames i/1000, -i/1000 from `first` on, written to `ring` as the render thread does.
void render(audio_engine::FrameRing& ring, std::size_t count, int first) {
  std::vector<float> left(count), right(count);
  for (std::size_t i = 0; i < count; ++i) {
    left[i] = static_cast<float>(first + static_cast<int>(i)) / 1000;
    right[i] = -left[i];
  }
  ring.write(left.data(), right.data(), count);
}

std::vector<float> floatsOf(const std::string& samples) {
  std::vector<float> out(samples.size() / 4);
  std::memcpy(out.data(), samples.data(), out.size() * 4);
  return out;
}

// A take the host records from its engine starts with what the engine renders
// after the request, in the engine's format, accepts no appends, and keeps its
// true length when the ring could not hold everything: silence stands in.
TEST_F(TakeFiles, AnEngineTakeHoldsTheEnginesFramesFromItsStart) {
  EXPECT_EQ(post("/takes/start", "48000 2 engine").status, 409);  // no engine yet
  audio_engine::FrameRing ring(256);
  std::vector<TakeRequests::Refusal> refusals;
  TakeTap tap(
      ring, takes_, [] { return 44100.0; },
      [&](const TakeRequests::Refusal& r) { refusals.push_back(r); });
  render(ring, 100, -100);  // before the take
  const Response started = post("/takes/start", "48000 1 engine");
  ASSERT_EQ(started.status, 200) << text(started);
  const std::string id = text(started);
  EXPECT_TRUE(takes_.engineRecording());
  render(ring, 200, 0);
  tap.drain();
  render(ring, 100, 200);
  render(ring, 200, 300);  // no room: lost
  EXPECT_EQ(post("/takes/" + id + "/append", frames(1, 'a')).status, 409);
  ASSERT_EQ(post("/takes/" + id + "/finish", "engine.wav").status, 200);
  EXPECT_FALSE(takes_.engineRecording());
  EXPECT_EQ(tap.overruns(), 200u);

  const std::string wav = slurp(dir_ / "engine.wav");
  EXPECT_EQ(u32At(wav, 24), 44100u);
  const std::vector<float> got = floatsOf(samplesOf(dir_ / "engine.wav"));
  ASSERT_EQ(got.size(), 2u * 500);
  for (std::size_t i = 0; i < 300; ++i) {
    EXPECT_FLOAT_EQ(got[2 * i], static_cast<float>(i) / 1000) << i;
    EXPECT_FLOAT_EQ(got[2 * i + 1], -static_cast<float>(i) / 1000) << i;
  }
  for (std::size_t i = 600; i < got.size(); ++i) EXPECT_EQ(got[i], 0.f) << i;
  EXPECT_TRUE(refusals.empty());
}

// The disk refusing an engine take's frames is told once, with the reason;
// the take keeps what was written and ends as usual.
TEST_F(TakeFiles, AnEngineTakeTheDiskRefusesIsToldOnceAndKept) {
  audio_engine::FrameRing ring(4096);
  std::vector<TakeRequests::Refusal> refusals;
  TakeTap tap(
      ring, takes_, [] { return 48000.0; },
      [&](const TakeRequests::Refusal& r) { refusals.push_back(r); });
  const std::string id = text(post("/takes/start", "48000 2 engine"));
  render(ring, 100, 0);
  tap.drain();

  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = kTakeHeaderBytes + 150 * 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  render(ring, 100, 100);
  tap.drain();
  render(ring, 100, 200);
  tap.drain();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].id, id);
  EXPECT_EQ(refusals[0].reason, std::strerror(EFBIG));
  EXPECT_FALSE(takes_.engineRecording());
  ASSERT_EQ(post("/takes/" + id + "/finish", "full.wav").status, 200);
  const std::vector<float> kept = floatsOf(samplesOf(dir_ / "full.wav"));
  ASSERT_GE(kept.size(), 200u);
  EXPECT_LE(kept.size(), 300u);
  EXPECT_FLOAT_EQ(kept[198], 0.099f);
}

// A take holds one rate: when the engine's changes, the take gets no more
// frames (the page ends it and begins another at the new rate).
TEST_F(TakeFiles, AnEngineTakeEndsItsFramesAtARateChange) {
  audio_engine::FrameRing ring(4096);
  double rate = 48000;
  TakeTap tap(
      ring, takes_, [&] { return rate; }, [](const TakeRequests::Refusal&) {});
  const std::string id = text(post("/takes/start", "48000 2 engine"));
  render(ring, 100, 0);
  rate = 44100;
  tap.rateChanged();
  render(ring, 100, 100);
  EXPECT_FALSE(takes_.engineRecording());
  const std::string next = text(post("/takes/start", "44100 2 engine"));
  render(ring, 50, 200);
  ASSERT_EQ(post("/takes/" + id + "/finish", "48k.wav").status, 200);
  ASSERT_EQ(post("/takes/" + next + "/finish", "44k.wav").status, 200);
  EXPECT_EQ(floatsOf(samplesOf(dir_ / "48k.wav")).size(), 2u * 100);
  EXPECT_EQ(u32At(slurp(dir_ / "44k.wav"), 24), 44100u);
  const std::vector<float> later = floatsOf(samplesOf(dir_ / "44k.wav"));
  ASSERT_EQ(later.size(), 2u * 50);
  EXPECT_FLOAT_EQ(later[0], 0.2f);
}

// The folder a take records in goes, or turns into a file: at its end the
// take is written to the folder made again, else to the next place, and the
// player is told where and why.
TEST_F(TakeFiles, ATakeWhoseFolderWentIsKeptAndTold) {
  const fs::path downloads = dir_ / "Downloads", home = dir_ / "home";
  fs::create_directories(home);
  std::vector<std::string> told;
  TakeRequests takes([&] { return std::vector<fs::path>{downloads, home}; });
  takes.tellWith([&](const std::string& text) { told.push_back(text); });
  const auto ask = [&](const std::string& path, const std::string& body) {
    const Response r = takes.answer(OriginRequest{"POST", path, body}, kStart);
    EXPECT_EQ(r.status, 200) << text(r);
    return text(r);
  };
  const std::string name = "Quenmar_recording_2026-12-15T03-30-00-123Z.wav";
  struct Case {
    const char* what;
    std::function<void()> spoil;
    fs::path kept;
    std::string why;
  };
  const Case cases[] = {
      {"removed", [&] { fs::remove_all(downloads); }, downloads / name,
       "its folder " + downloads.string() + " was gone; it was made again"},
      {"a file instead",
       [&] {
         fs::remove_all(downloads);
         std::ofstream(downloads) << "x";
       },
       home / name, "its folder " + downloads.string() + " was gone"},
  };
  for (const auto& c : cases) {
    told.clear();
    const std::string id = ask("/takes/start", "48000 2");
    ASSERT_TRUE(fs::exists(downloads / (name + ".part"))) << c.what;
    const std::string block = frames(500, 'k');
    ask("/takes/" + id + "/append", block);
    c.spoil();
    ask("/takes/" + id + "/append", block);  // the open file takes it still
    EXPECT_EQ(ask("/takes/" + id + "/finish", name), c.kept.string()) << c.what;
    EXPECT_EQ(samplesOf(c.kept), block + block) << c.what;
    EXPECT_EQ(told, std::vector<std::string>{"The recording was kept as " + c.kept.string() + " (" +
                                             c.why + ")."})
        << c.what;
  }
  // The next take goes to the next place that works, and says so at its end.
  told.clear();
  const std::string id = ask("/takes/start", "48000 2");
  EXPECT_EQ(ask("/takes/" + id + "/finish", name),
            (home / "Quenmar_recording_2026-12-15T03-30-00-123Z (1).wav").string());
  ASSERT_EQ(told.size(), 1u);
  fs::remove(downloads);
}

// A take an earlier run left unfinished: the whole frames it holds, under
// its final name (never replacing a file), told; one a running program
// records, or a file that is no take of ours, is left alone.
TEST_F(TakeFiles, ALeftOverTakeIsFinishedAtTheNextStart) {
  const auto here = [this] { return std::vector<fs::path>{dir_}; };
  std::optional<TakeRequests> recording(std::in_place, here);
  const Response started =
      recording->answer(OriginRequest{"POST", "/takes/start", "48000 2"}, kStart);
  recording->answer(OriginRequest{"POST", "/takes/" + text(started) + "/append", frames(300, 'a')},
                    kStart);
  const fs::path part = dir_ / "Quenmar_recording_2026-12-15T03-30-00-123Z.wav.part";
  // A block cut short by a power cut, the header not yet set to it.
  { std::ofstream(part, std::ios::app | std::ios::binary) << frames(40, 'z') << "abc"; }
  std::ofstream(dir_ / "Quenmar_recording_2026-12-15T03-30-00-123Z.wav") << "someone else's";
  std::ofstream(dir_ / "Quenmar_recording_notes.wav.part") << "not a take";

  std::vector<std::string> told;
  TakeRequests later(here);
  later.tellWith([&](const std::string& text) { told.push_back(text); });
  later.finishLeftovers();
  EXPECT_TRUE(told.empty()) << "a take still recorded was finished: " << told.front();
  EXPECT_TRUE(fs::exists(part));

  recording.reset();  // the program recording it is killed: its lock goes with it
  later.finishLeftovers();
  const fs::path finished = dir_ / "Quenmar_recording_2026-12-15T03-30-00-123Z (1).wav";
  EXPECT_EQ(told,
            std::vector<std::string>{"A recording an earlier run could not finish was kept as " +
                                     finished.string() + "."});
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(samplesOf(finished), frames(300, 'a') + frames(40, 'z'));
  EXPECT_EQ(slurp(dir_ / "Quenmar_recording_2026-12-15T03-30-00-123Z.wav"), "someone else's");
  EXPECT_EQ(slurp(dir_ / "Quenmar_recording_notes.wav.part"), "not a take");
}

// Milliseconds keep three digits and carry over: 123 + 877 = 1000 turns second 00 into 01 and
// leaves 000.
TEST(TakeFileName, IsTheUtcMomentWithMillisecondsInAFileSafeForm) {
  EXPECT_EQ(takeFileName(kStart), "Quenmar_recording_2026-12-15T03-30-00-123Z.wav");
  EXPECT_EQ(takeFileName(kStart + std::chrono::milliseconds(877)),
            "Quenmar_recording_2026-12-15T03-30-01-000Z.wav");
}

}  // namespace
}  // namespace vornix
