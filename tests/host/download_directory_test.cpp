// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "downloads/downloads.h"

namespace vornix {
namespace {

namespace fs = std::filesystem;

// A throw-away home directory per case.
class DownloadDirectoryChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("vornix-home-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    fs::permissions(home_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(home_);
  }

  fs::path home_;
};

TEST_F(DownloadDirectoryChoice, KeepsTheDesktopsOwnDirectory) {
  const fs::path configured = home_ / "Téléchargements";
  fs::create_directory(configured);
  EXPECT_EQ(chooseDownloadDirectory(configured.c_str(), home_), configured);
  EXPECT_FALSE(fs::exists(home_ / "Downloads"));

  // A configured directory that is gone: the home directory, as before.
  EXPECT_EQ(chooseDownloadDirectory((home_ / "gone").c_str(), home_), home_);
  EXPECT_FALSE(fs::exists(home_ / "Downloads"));
}

TEST_F(DownloadDirectoryChoice, WithoutOneMakesDownloadsInHomeWithTheUmasksMode) {
  const std::string homeWithSlash = home_.string() + "/";
  const std::string homeDotted = (home_ / ".").string();
  const char* const noDirectory[] = {nullptr, "", home_.c_str(), homeWithSlash.c_str(),
                                     homeDotted.c_str()};
  const mode_t saved = ::umask(027);
  for (const char* configured : noDirectory) {
    fs::remove_all(home_ / "Downloads");
    EXPECT_EQ(chooseDownloadDirectory(configured, home_), home_ / "Downloads")
        << (configured ? configured : "(null)");
    struct stat made {};
    ASSERT_EQ(::stat((home_ / "Downloads").c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0750u);  // 0755 less the umask 027
  }
  ::umask(saved);

  // An existing one is used as it is, with what it holds.
  std::ofstream(home_ / "Downloads" / "take.wav") << "kept";
  fs::permissions(home_ / "Downloads", fs::perms::owner_all);
  EXPECT_EQ(chooseDownloadDirectory(nullptr, home_), home_ / "Downloads");
  EXPECT_TRUE(fs::exists(home_ / "Downloads" / "take.wav"));
  EXPECT_EQ(fs::status(home_ / "Downloads").permissions(), fs::perms::owner_all);
}

TEST_F(DownloadDirectoryChoice, FallsBackToHomeWhenDownloadsCannotBeMade) {
  // A file where the folder would go.
  std::ofstream(home_ / "Downloads") << "not a folder";
  testing::internal::CaptureStderr();
  EXPECT_EQ(chooseDownloadDirectory(nullptr, home_), home_);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot create " +
                                                        (home_ / "Downloads").string()),
            std::string::npos);

  // A home directory that takes no new entries (unless we are root, whom
  // permissions do not stop).
  fs::remove(home_ / "Downloads");
  fs::permissions(home_, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(chooseDownloadDirectory(nullptr, home_), home_);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Permission denied"), std::string::npos);
  }
}

// The desktop's answer read through GLib: a home without user-dirs.dirs gets
// ~/Downloads. In a child process, since GLib reads HOME and the user
// directories once per process.
TEST_F(DownloadDirectoryChoice, AHomeWithoutUserDirsGetsDownloads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        const bool chosen =
            downloadDirectory() == home_ / "Downloads" && fs::is_directory(home_ / "Downloads");
        fs::remove_all(home_);  // the child's own home: it ends before TearDown
        std::exit(chosen ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vornix
