// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Downloads started by the document (a link with a suggested file name, such
// as a recorded take): saved in the user's download directory (~/Downloads
// when the desktop names none) under a safe version of the suggested name,
// never replacing an existing file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vornix {

// Reduces a suggested name to a safe base name: only the part after the last
// "/" or "\", control characters removed, invalid UTF-8 replaced, leading dots
// and spaces removed (so never "." or ".." nor a hidden file), cut to a length
// every file system takes. Never empty: "download" when nothing is left.
std::string safeDownloadName(std::string_view suggested);

// The name for the n-th attempt: n = 0 is `name` itself, then "take (1).wav",
// "take (2).wav", … (the number goes before the extension).
std::string numberedName(std::string_view name, unsigned n);

// Creates a new, empty file in `directory` for a download called `suggested`
// (made safe, then numbered until the name is free) and returns its path.
// Creation is exclusive, so an existing file is never reused or replaced.
// Nothing when no file can be created there; `problem` then says why.
std::optional<std::filesystem::path> reserveDownloadFile(const std::filesystem::path& directory,
                                                         std::string_view suggested,
                                                         std::string* problem = nullptr);

// Where downloads go, given the desktop's download directory `configured`
// (XDG; null when there is none) and the home directory: a configured
// directory when it exists (the home directory when it does not); without
// one, or when it is the home directory itself, `home`/Downloads, created
// (0755 less the umask) when missing. When that cannot be created, says so on
// stderr and returns `home`.
std::filesystem::path chooseDownloadDirectory(const char* configured,
                                              const std::filesystem::path& home);

// chooseDownloadDirectory() for this user's desktop.
std::filesystem::path downloadDirectory();

// Whether the desktop's list of user folders at `file` (user-dirs.dirs) can
// be read without waiting: absent, or a regular file. GLib reads it with a
// blocking read, so a FIFO there would hold the program for good.
bool userDirsReadable(const std::filesystem::path& file);

// The desktop's download directory (XDG), or null when it names none or its
// list of user folders is not a regular file (said once on stderr).
const char* desktopDownloadSetting();

// Saves every download that starts in `context` into downloadDirectory(). A
// download that cannot be saved is reported to the user in a dialog.
void acceptDownloads(WebKitWebContext* context);

// How many downloads have ended (saved or failed) since the program started.
unsigned endedDownloads();

// Runs the main loop until `count` more downloads have ended than `endedBefore`
// (a value of endedDownloads() taken earlier), for at most `bound`: before the
// window goes, so that the files a page has just handed over are written.
// False when the time ran out first.
bool waitForDownloads(unsigned endedBefore, unsigned count, std::chrono::milliseconds bound);

}  // namespace vornix
