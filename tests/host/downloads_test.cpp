// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace vornix {
namespace {

TEST(Downloads, ReducesSuggestedNamesToSafeBaseNames) {
  struct Case {
    std::string suggested;
    std::string safe;
  };
  // Directory parts go first, with either slash, then control characters, outer spaces and leading
  // dots; a name left with nothing becomes "download". The NUL row passes its length of 8, since a
  // plain literal would end at "nul".
  const Case cases[] = {
      {"Quenmar_recording_2026-12-15T03-30-00.wav", "Quenmar_recording_2026-12-15T03-30-00.wav"},
      {"../../x.wav", "x.wav"},
      {"/etc/passwd", "passwd"},
      {"a/b/c.wav", "c.wav"},
      {"..\\..\\win.wav", "win.wav"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"...", "download"},
      {"", "download"},
      {".hidden", "hidden"},
      {"  spaced  ", "spaced"},
      {"a\nb\tc\x7f.wav", "abc.wav"},
      {"bell\a\x1b[31m.wav", "bell[31m.wav"},
      {"c1\xC2\x85.wav", "c1.wav"},  // U+0085, a C1 control
      {std::string("nul\0.wav", 8), "nul.wav"},
      {"caf\xC3\xA9 take.wav", "caf\xC3\xA9 take.wav"},
      {"bad\xFF.wav", "bad\xEF\xBF\xBD.wav"},
      {"a..b.wav", "a..b.wav"},  // a ".." inside a base name is harmless
  };
  for (const auto& c : cases) EXPECT_EQ(safeDownloadName(c.suggested), c.safe) << c.suggested;
}

TEST(Downloads, CutsLongNamesOnCharacterBoundariesKeepingTheExtension) {
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "\xC3\xA9";  // 400 bytes
  // The input is 404 bytes, 400 of stem and 4 of ".wav". Within 240 bytes at most 236 are left for
  // the stem, which is 118 whole two-byte characters; a cut at an odd byte would leave half of
  // one.
  const std::string safe = safeDownloadName(stem + ".wav");
  EXPECT_LE(safe.size(), 240u);
  EXPECT_TRUE(safe.ends_with("\xC3\xA9.wav")) << safe;
  // " (9999)" adds 7 bytes, so a 240-byte name grows to 247 and still fits the 255 bytes common
  // file systems allow.
  EXPECT_LE(numberedName(safe, 9999).size(), 255u);
}

TEST(Downloads, NumbersNamesBeforeTheExtension) {
  EXPECT_EQ(numberedName("take.wav", 0), "take.wav");
  EXPECT_EQ(numberedName("take.wav", 1), "take (1).wav");
  // The counter goes before the last dot, so "take.tar.gz" counts ".gz" alone as its extension.
  EXPECT_EQ(numberedName("take.tar.gz", 2), "take.tar (2).gz");
  EXPECT_EQ(numberedName("take", 3), "take (3)");
}

class DownloadDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and other cases out of this directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("vornix-downloads-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name) << content;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir_;
};

TEST_F(DownloadDirectory, NeverReplacesAnExistingFile) {
  write("take.wav", "first");
  write("take (1).wav", "second");
  // Numbers 0 and 1 are taken on disk, so the search stops at 2; the "../" is dropped before the
  // name is joined to dir_.
  const auto path = reserveDownloadFile(dir_, "../take.wav");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, dir_ / "take (2).wav");
  // Reserving creates the file, which is what keeps a later call from being given the same name.
  EXPECT_TRUE(std::filesystem::exists(*path));
  EXPECT_EQ(read("take.wav"), "first");
  EXPECT_EQ(read("take (1).wav"), "second");

  // The reservation itself is taken: the next download gets the next name.
  EXPECT_EQ(reserveDownloadFile(dir_, "take.wav"), dir_ / "take (3).wav");
  EXPECT_EQ(reserveDownloadFile(dir_, "other.wav"), dir_ / "other.wav");
}

TEST_F(DownloadDirectory, NeverFollowsALinkInTheNamesPlace) {
  // The target does not exist, so a check that follows the link would see a free name, and opening
  // it for writing would create the file elsewhere.
  const auto target = dir_ / "elsewhere";
  std::filesystem::create_symlink(target, dir_ / "take.wav");
  EXPECT_EQ(reserveDownloadFile(dir_, "take.wav"), dir_ / "take (1).wav");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(DownloadDirectory, ReportsADirectoryThatCannotBeWritten) {
  std::string problem;
  EXPECT_EQ(reserveDownloadFile(dir_ / "missing", "take.wav", &problem), std::nullopt);
  EXPECT_NE(problem.find((dir_ / "missing" / "take.wav").string()), std::string::npos) << problem;
  EXPECT_NE(problem.find("No such file or directory"), std::string::npos) << problem;
}

// GLib reads the desktop's user-dirs.dirs with a blocking read: only an
// absent or regular file is left to it, so a FIFO there never holds the
// program (at start, which finishes takes left over, or at a take).
TEST_F(DownloadDirectory, TheUserFoldersListIsReadOnlyWhenItIsARegularFile) {
  write("user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Takes\"\n");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder");
  std::filesystem::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
  struct Case {
    std::filesystem::path file;
    bool readable;
  };
  const Case cases[] = {
      {dir_ / "user-dirs.dirs", true},
      {dir_ / "missing", true},
      {dir_ / "user-dirs.dirs" / "under-a-file", true},
      {dir_ / "fifo", false},
      {dir_ / "link-to-fifo", false},
      {dir_ / "folder", false},
      {"/dev/null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(userDirsReadable(c.file), c.readable) << c.file;
}

}  // namespace
}  // namespace vornix
