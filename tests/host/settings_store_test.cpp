// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "presets/atomic_file.h"
#include "presets/preset_files.h"
#include "presets/state_store.h"

namespace vornix {
namespace {

// A private folder, removed with everything in it.
class Folder {
 public:
  Folder() : path_(g_dir_make_tmp("vornix-settings-XXXXXX", nullptr)) {}
  ~Folder() {
    const std::string command = "rm -rf '" + path_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Counts direct entries only, not those in subfolders. GLib leaves out "." and ".." but reports
  // other dot files, so a hidden temporary file counts too.
  int count() const {
    int n = 0;
    GDir* dir = g_dir_open(path_.c_str(), 0, nullptr);
    while (g_dir_read_name(dir) != nullptr) ++n;
    g_dir_close(dir);
    return n;
  }

 private:
  std::string path_;
};

std::string text(const Response& response) {
  return std::string(response.body.begin(), response.body.end());
}

// Rows build on each other: the GET after the oversized PUT shows that a refused save leaves the
// earlier text in place, and the GET after the first set-aside shows that the state file was
// moved, not copied.
TEST(SettingsStore, AnswersThePagesRequests) {
  const Folder folder;
  const StateStore store(folder / "vornix/state.json");
  const auto request = [&](std::string_view method, std::string_view path,
                           std::string_view body = "") {
    // The fixed time is 2026-12-15 18:00:00 UTC, which gives the "20261215-180000" in the
    // set-aside names. As it never advances, the second set-aside meets a taken name and gets
    // "-2".
    return handleSettingsRequest(OriginRequest{method, path, body}, store, 1797357600);
  };
  struct Case {
    std::string_view method, path, body;
    int status;
    std::string answer;  // the body, or a part of it
  };
  // One byte over the limit, the smallest body that must be refused.
  const std::string large(kMaxSettingsBytes + 1, ' ');
  const Case cases[] = {
      {"GET", "/settings/state", "", 404, "no settings kept"},
      {"PUT", "/settings/state", R"({"version": 1})", 200, "kept"},
      {"GET", "/settings/state", "", 200, R"({"version": 1})"},
      {"PUT", "/settings/state", large, 500, "too large"},
      {"GET", "/settings/state", "", 200, R"({"version": 1})"},
      {"DELETE", "/settings/state", "", 405, "method not allowed"},
      {"GET", "/settings/state/set-aside", "", 405, "method not allowed"},
      {"GET", "/settings/../../etc/passwd", "", 404, "unknown request"},
      {"POST", "/settings/state/set-aside", "", 200,
       folder / "vornix/state.json.bad-20261215-180000"},
      {"GET", "/settings/state", "", 404, "no settings kept"},
      {"PUT", "/settings/state", "{}", 200, "kept"},
      // Set aside twice within one second: the second name is not the first.
      {"POST", "/settings/state/set-aside", "", 200,
       folder / "vornix/state.json.bad-20261215-180000-2"},
      {"POST", "/settings/state/set-aside", "", 500, "cannot rename"},
  };
  for (const auto& c : cases) {
    const Response response = request(c.method, c.path, c.body);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    // A substring match, so the first set-aside row would also accept a name ending in "-2".
    // Opening the exact file after the loop settles which name was used.
    EXPECT_NE(text(response).find(c.answer), std::string::npos) << text(response);
  }
  // The second set-aside moved "{}", so finding the version 1 text here also shows that the first
  // kept file was not overwritten.
  std::ifstream aside(folder / "vornix/state.json.bad-20261215-180000");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), R"({"version": 1})");
}

TEST(SettingsStore, ReportsWhatCannotBeRead) {
  const Folder folder;
  ASSERT_EQ(mkdir((folder / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (folder / "device").c_str()), 0);
  std::ofstream(folder / "large") << std::string(2000, 'x');
  std::ofstream(folder / "regular") << "{\"version\": 1}";
  struct Case {
    std::string name;
    ReadOutcome::Kind kind;
    std::string error;
    std::string text;
  };
  const Case cases[] = {
      {"missing", ReadOutcome::Kind::kMissing, "", ""},
      {"folder", ReadOutcome::Kind::kFailed, "it is not a regular file", ""},
      // Nobody writes to these: opening them must not wait for a writer, and
      // reading must not wait for data (or read without end).
      {"fifo", ReadOutcome::Kind::kFailed, "it is not a regular file", ""},
      {"device", ReadOutcome::Kind::kFailed, "it is not a regular file", ""},
      {"large", ReadOutcome::Kind::kFailed, "it is larger than 1 KiB", ""},
      {"regular", ReadOutcome::Kind::kRead, "", "{\"version\": 1}"},
  };
  for (const auto& c : cases) {
    auto reading =
        std::async(std::launch::async, [&] { return readSmallFile(folder / c.name, 1024); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the read waits";
      // A writer lets a blocked open go, so that the test can end.
      const int writer = open((folder / c.name).c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    const ReadOutcome outcome = reading.get();
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
  }
  // What cannot be read reaches the page as the reason, for it to tell.
  const StateStore store(folder / "folder");
  const Response response =
      handleSettingsRequest(OriginRequest{"GET", "/settings/state", ""}, store, 0);
  EXPECT_EQ(response.status, 422);
  EXPECT_EQ(text(response), "it is not a regular file");
}

TEST(SettingsStore, AFileWhereTheFolderShouldBeIsNoBadSettingsAndWritingNamesIt) {
  const Folder folder;
  std::ofstream(folder / "state") << "mine";
  const StateStore store(folder / "state/vornix/state.json");
  EXPECT_EQ(store.load().kind, ReadOutcome::Kind::kMissing);
  const auto error = store.save("{}");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(folder / "state/vornix"), std::string::npos) << *error;
  EXPECT_NE(error->find("Not a directory"), std::string::npos) << *error;
  std::ifstream in(folder / "state");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

TEST(SettingsStore, AWriteThatFailsIsToldOnceAgainWhenItFailsAnewAndWhenItWorksAgain) {
  KeepReport report;
  struct Step {
    std::optional<std::string> failure;
    std::optional<std::string> told;
    bool failed;
  };
  const Step steps[] = {
      {std::nullopt, std::nullopt, false},
      {"cannot write in /s: Read-only file system",
       "The settings cannot be kept: cannot write in /s: Read-only file system.", true},
      {"cannot write in /s: Read-only file system", std::nullopt, false},
      {"cannot write /s/state.json: No space left on device",
       "The settings cannot be kept: cannot write /s/state.json: No space left on device.", true},
      {std::nullopt, "The settings are kept again, in /s/state.json.", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& step : steps) {
    const auto notice = report.record("/s/state.json", step.failure);
    EXPECT_EQ(notice ? std::optional(notice->text) : std::nullopt, step.told);
    if (notice) {
      EXPECT_EQ(notice->failed, step.failed) << notice->text;
    }
  }
}

// A writer killed at any moment leaves the old text or the new one, never a
// mix; the temporary files it left are ignored and later removed.
TEST(SettingsStore, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewText) {
  const Folder folder;
  const std::string file = folder / "state.json";
  // The texts differ in both letter and length, so a mixed, truncated or overlong file equals
  // neither.
  const std::string first(200 * 1024, 'a');
  const std::string second(180 * 1024, 'b');
  // The writer returns an error text on failure and nothing on success, hence ASSERT_FALSE for a
  // write that worked.
  ASSERT_FALSE(writeFileAtomically(file, first));
  for (int round = 0; round < 25; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot run the rest of the test or the Folder
      // destructor, which would delete the parent's files. Only the SIGKILL ends it.
      for (int i = 0;; ++i) writeFileAtomically(file, i % 2 == 0 ? second : first);
    }
    // Spreads the kills over 500 to 3499 microseconds to hit different stages of a write: round 0
    // waits 500, round 7 waits 500 + 2779 = 3279, and round 8 wraps to 500 + 176 = 676.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + round * 397 % 3000));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting until the child is gone ensures that no write is still running while the file is
    // read, and reaps the process.
    waitpid(child, &status, 0);
    const ReadOutcome outcome = readSmallFile(file, 1024 * 1024);
    ASSERT_EQ(outcome.kind, ReadOutcome::Kind::kRead);
    EXPECT_TRUE(outcome.text == first || outcome.text == second)
        << "round " << round << ": " << outcome.text.size() << " bytes";
  }
  // A leftover of a write cut short, as a crash leaves it.
  std::ofstream(temporaryPrefix(file) + "Xy12Zq") << "{\"version\": 1, \"sli";
  const StateStore store(file);
  const ReadOutcome kept = store.load();
  EXPECT_TRUE(kept.text == first || kept.text == second);
  // Killed writers may have left temporary files as well as the one planted above; once the store
  // has loaded, only the state file may remain.
  EXPECT_EQ(folder.count(), 1) << "temporary files left beside the state";
  ASSERT_FALSE(store.save("{}"));
  EXPECT_EQ(store.load().text, "{}");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each row blocks a different stage: "plain" is a file, so no folder can be made under that path,
// while "taken" is a folder with content, which a file cannot replace.
TEST(SettingsStore, AWriteThatCannotCompleteSaysSoAndLeavesNothingBehind) {
  const Folder folder;
  std::ofstream(folder / "plain") << "a file, not a folder";
  ASSERT_EQ(mkdir((folder / "taken").c_str(), 0700), 0);
  std::ofstream(folder / "taken/inside") << "keeps the folder from being replaced";
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {folder / "plain/state.json", "cannot make the folder"},
      {folder / "taken", "cannot write"},
  };
  for (const auto& c : cases) {
    const auto error = writeFileAtomically(c.path, "new");
    ASSERT_TRUE(error) << c.path;
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
  }
  // The two entries are "plain" and "taken" themselves; a temporary file left beside "taken" would
  // make three.
  EXPECT_EQ(folder.count(), 2) << "temporary files left behind";
  EXPECT_EQ(readSmallFile(folder / "taken/inside", 100).text,
            "keeps the folder from being replaced");
}

// The extension is matched in any letter case, only at the end of the last path component, and
// only with something before it. So ".vornix" counts as a bare name and becomes ".vornix.vornix",
// and a folder called "p.vornix" does not count as an extension.
TEST(PresetFiles, NamesAndPlaces) {
  struct Case {
    std::string path, withExtension, name;
  };
  const Case cases[] = {
      {"/p/Night", "/p/Night.vornix", "Night"},
      {"/p/Night.vornix", "/p/Night.vornix", "Night"},
      {"/p/Night.VORNIX", "/p/Night.VORNIX", "Night"},
      {"/p/Night.vornix.json", "/p/Night.vornix.json.vornix", "Night.vornix.json"},
      {"/p.vornix/Night", "/p.vornix/Night.vornix", "Night"},
      {"/p/.vornix", "/p/.vornix.vornix", ".vornix"},
      {"Warm pad", "Warm pad.vornix", "Warm pad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withPresetExtension(c.path), c.withExtension) << c.path;
    EXPECT_EQ(presetName(withPresetExtension(c.path)), c.name) << c.path;
  }
  EXPECT_EQ(presetDirectory("/home/p/.local/share"), "/home/p/.local/share/vornix/presets");
  EXPECT_EQ(presetDirectory("/data/"), "/data/vornix/presets");
}

// A question is due only when adding the extension leads to a different path and a file already
// exists there. "/p/Night" becomes "/p/Night.vornix", which exists, so it asks; "/p/Dawn" becomes
// "/p/Dawn.vornix", which does not, so it stays silent.
TEST(PresetFiles, SavingAsksBeforeReplacingAFileTheDialogDidNotAskAbout) {
  const std::set<std::string> existing = {"/p/Night.vornix", "/p/Dawn", "/p/Dusk.VORNIX"};
  const auto exists = [&](const std::string& path) { return existing.contains(path); };
  struct Case {
    std::string chosen, path;
    bool ask;
  };
  const Case cases[] = {
      {"/p/Night", "/p/Night.vornix", true},          // the dialog asked about "Night"
      {"/p/Night.vornix", "/p/Night.vornix", false},  // the dialog asked about this file
      {"/p/Noon", "/p/Noon.vornix", false},           // nothing there
      {"/p/Dawn", "/p/Dawn.vornix", false},           // "Dawn" itself is not replaced
      {"/p/Dusk.VORNIX", "/p/Dusk.VORNIX", false},
  };
  for (const auto& c : cases) {
    const PresetSaveTarget target = presetSaveTarget(c.chosen, exists);
    EXPECT_EQ(target.path, c.path) << c.chosen;
    EXPECT_EQ(target.askToReplace, c.ask) << c.chosen;
  }
}

}  // namespace
}  // namespace vornix
