// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "common/gobject_ptr.h"

namespace vornix {
namespace {

// Room for " (9999)" within the 255 bytes a file name may have.
constexpr std::size_t kMaxNameBytes = 240;
constexpr unsigned kMaxAttempts = 10000;

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 character.
std::string_view cutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Position of the extension's dot, or npos; a leading dot starts no extension.
std::size_t extensionDot(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  // ASCII controls (NUL among them) go before the text is made valid UTF-8,
  // which would otherwise turn a NUL into a replacement character.
  std::string bytes;
  for (const char c : suggested) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) bytes.push_back(c);
  }
  const GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));

  std::string name;
  for (const char* p = valid.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c)) continue;
    if (name.empty() && (c == '.' || g_unichar_isspace(c))) continue;
    name.append(p, g_utf8_next_char(p) - p);
  }
  while (!name.empty() && g_ascii_isspace(name.back())) name.pop_back();
  if (name.empty()) return "download";
  if (name.size() <= kMaxNameBytes) return name;

  // Too long: keep a short extension and cut the stem.
  std::string_view extension;
  if (const auto dot = extensionDot(name); dot != std::string::npos && name.size() - dot <= 16) {
    extension = std::string_view(name).substr(dot);
  }
  std::string cut(cutUtf8(name, kMaxNameBytes - extension.size()));
  cut.append(extension);
  return cut;
}

std::string numberedName(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const auto dot = extensionDot(name);
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::optional<std::filesystem::path> reserveDownloadFile(const std::filesystem::path& directory,
                                                         std::string_view suggested,
                                                         std::string* problem) {
  const std::string name = safeDownloadName(suggested);
  for (unsigned n = 0; n < kMaxAttempts; ++n) {
    const std::filesystem::path candidate = directory / numberedName(name, n);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      if (problem) *problem = "cannot create " + candidate.string() + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  if (problem) *problem = "no free name for " + name + " in " + directory.string();
  return std::nullopt;
}

namespace {

// `path` without "." and ".." steps nor a trailing "/", for comparing.
std::filesystem::path normalDirectory(const std::filesystem::path& path) {
  const auto normal = path.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

}  // namespace

std::filesystem::path chooseDownloadDirectory(const char* configured,
                                              const std::filesystem::path& home) {
  std::error_code ignored;
  if (configured != nullptr && *configured != '\0' &&
      normalDirectory(configured) != normalDirectory(home)) {
    return std::filesystem::is_directory(configured, ignored) ? std::filesystem::path(configured)
                                                              : home;
  }
  // No download directory of the desktop's own: the one browsers make. The
  // mode leaves the umask its say, as mkdir(1) does.
  const std::filesystem::path downloads = home / "Downloads";
  if (::mkdir(downloads.c_str(), 0755) == 0) return downloads;
  const int error = errno;
  if (std::filesystem::is_directory(downloads, ignored)) return downloads;
  std::cerr << "vornix: cannot create " << downloads.string() << ": " << std::strerror(error)
            << "; saving in " << home.string() << "\n";
  return home;
}

bool userDirsReadable(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISREG(info.st_mode);
}

const char* desktopDownloadSetting() {
  // GLib reads the list once and keeps it; looked at before that first read.
  static const bool readable = [] {
    const auto file = std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs";
    const bool ok = userDirsReadable(file);
    if (!ok)
      std::cerr << "vornix: " << file.string()
                << " is not a regular file: the desktop's download folder is not read\n";
    return ok;
  }();
  return readable ? g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD) : nullptr;
}

std::filesystem::path downloadDirectory() {
  return chooseDownloadDirectory(desktopDownloadSetting(), g_get_home_dir());
}

namespace {

// The file reserved for a download is kept on the download object, so that a
// failed download removes it again and leaves no empty file behind.
constexpr char kReservationKey[] = "vornix-reserved-file";

// Tells the player that a file was not saved (a take would otherwise be lost
// without a word), in a dialog on the window that started the download.
void reportNotSaved(WebKitDownload* download, const std::string& problem) {
  std::cerr << "vornix: download not saved: " << problem << "\n";
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWindow* parent = top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "The file could not be saved.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", problem.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::string problem;
  const auto path = reserveDownloadFile(downloadDirectory(), suggested ? suggested : "", &problem);
  const GCharPtr uri(path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr);
  if (!uri) {
    if (path) {
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
      problem = "cannot name " + path->string() + " as a URI";
    }
    webkit_download_cancel(download);
    reportNotSaved(download, problem);
    return TRUE;
  }
  // The empty file just created is ours to replace; nobody else's file is.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  g_object_set_data_full(G_OBJECT(download), kReservationKey, g_strdup(path->c_str()), g_free);
  return TRUE;
}

void downloadFailed(WebKitDownload* download, GError* error, gpointer) {
  if (const auto* reserved =
          static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservationKey))) {
    std::error_code ignored;
    std::filesystem::remove(reserved, ignored);
  }
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    reportNotSaved(download, error->message);
  }
}

// Main thread only, like the signals that count.
unsigned ended = 0;

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), nullptr);
  // "finished" follows both a saved file and a failure.
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer) { ++ended; }),
                   nullptr);
}

}  // namespace

void acceptDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(downloadStarted), nullptr);
}

unsigned endedDownloads() { return ended; }

bool waitForDownloads(unsigned endedBefore, unsigned count, std::chrono::milliseconds bound) {
  const gint64 deadline =
      g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  while (ended - endedBefore < count) {
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) {
      std::cerr << "vornix: a take may not be saved: its file was not written within "
                << bound.count() << " ms\n";
      return false;
    }
    // Wakes the blocking iteration below by the deadline at the latest.
    bool fired = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(left / 1000 + 1),
        +[](gpointer data) {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(timer);
  }
  return true;
}

}  // namespace vornix
