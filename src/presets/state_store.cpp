// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/state_store.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <memory>

#include "common/gobject_ptr.h"

namespace vornix {
namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Removes the temporary files of writes that never reached their rename.
void removeLeftovers(const std::string& file) {
  const std::string prefix = temporaryPrefix(file);
  // readdir gives bare names, so the prefix is split into the folder to list and the start of the
  // name to match.
  const auto slash = prefix.rfind('/');
  const std::string directory = prefix.substr(0, slash);
  const std::string namePrefix = prefix.substr(slash + 1);
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(directory.c_str()), ::closedir);
  // No folder yet, as before the first save, means nothing to remove.
  if (!folder) return;
  while (const dirent* entry = ::readdir(folder.get())) {
    if (std::string_view(entry->d_name).starts_with(namePrefix)) {
      ::unlink((directory + "/" + entry->d_name).c_str());
    }
  }
}

}  // namespace

std::string StateStore::defaultFile() {
  const GCharPtr path(g_build_filename(g_get_user_state_dir(), "vornix", "state.json", nullptr));
  return std::string(path.get());
}

ReadOutcome StateStore::load() const {
  struct stat info {};
  if (::stat(file_.c_str(), &info) != 0 && errno == ENOTDIR) return {};
  removeLeftovers(file_);
  return readSmallFile(file_, kMaxSettingsBytes);
}

std::optional<std::string> StateStore::save(std::string_view text) const {
  return writeFileAtomically(file_, text);
}

StateStore::SetAside StateStore::setAside(std::time_t now) const {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string base = file_ + ".bad-" + stamp;
  std::string target = base;
  // rename would replace an existing target, so a free name is looked for first: a second file set
  // aside within the same second gets "-2", a third "-3".
  for (int n = 2; exists(target); ++n) target = base + "-" + std::to_string(n);
  if (std::rename(file_.c_str(), target.c_str()) != 0) {
    return {false, "cannot rename " + file_ + ": " + g_strerror(errno)};
  }
  return {true, target};
}

std::optional<KeepReport::Notice> KeepReport::record(const std::string& file,
                                                     const std::optional<std::string>& failure) {
  if (failure == told_) return std::nullopt;
  const bool wasFailing = told_.has_value();
  told_ = failure;
  if (failure) return Notice{true, "The settings cannot be kept: " + *failure + "."};
  if (wasFailing) return Notice{false, "The settings are kept again, in " + file + "."};
  return std::nullopt;
}

Response handleSettingsRequest(const OriginRequest& request, const StateStore& store,
                               std::time_t now) {
  std::string_view path = request.path;
  if (!path.starts_with(kSettingsPrefix)) return textResponse(404, "unknown request");
  // "/settings/state" becomes "state"; the comparisons below are against this remainder.
  path.remove_prefix(kSettingsPrefix.size());
  if (path == "state") {
    if (request.method == "GET") {
      ReadOutcome stored = store.load();
      switch (stored.kind) {
        case ReadOutcome::Kind::kRead:
          return Response{200, "application/json",
                          std::vector<std::uint8_t>(stored.text.begin(), stored.text.end())};
        case ReadOutcome::Kind::kMissing:
          return textResponse(404, "no settings kept");
        // Kept apart from the 404 above, so the page can tell an unreadable file from a first run.
        case ReadOutcome::Kind::kFailed:
          return textResponse(422, stored.error);
      }
    }
    if (request.method == "PUT") {
      // The same limit load() reads with, checked before the stored text is touched.
      if (request.body.size() > kMaxSettingsBytes)
        return textResponse(500, "the settings are too large");
      // save() returns a value only on failure, so an empty result is the success case.
      if (const auto error = store.save(request.body)) return textResponse(500, *error);
      return textResponse(200, "kept");
    }
    return textResponse(405, "method not allowed");
  }
  if (path == "state/set-aside") {
    if (request.method != "POST") return textResponse(405, "method not allowed");
    const auto aside = store.setAside(now);
    return textResponse(aside.ok ? 200 : 500, aside.text);
  }
  return textResponse(404, "unknown request");
}

}  // namespace vornix
