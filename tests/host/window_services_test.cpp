// The window's services in a real GTK + WebKit process (needs a display and a
// session bus; CTest runs it under xvfb-run and dbus-run-session): a download
// started by the page lands, byte for byte, under a safe and free name in the
// download directory, the page is a secure context, and the window stays on
// the instrument when the page tries to leave it.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/app_context.h"
#include "lib/downloads.h"
#include "lib/local_origin.h"
#include "lib/main_window.h"

namespace vornix {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Saves 256 bytes 0..255 under a suggested name that climbs out of the folder, then tries to leave
// for a local file and to open a second window.
constexpr std::string_view kPage = R"(<!DOCTYPE html><title>page</title><body><script>
addEventListener('load', () => {
  document.title = isSecureContext ? 'secure' : 'not secure';  // AudioWorklet needs it
  const bytes = new Uint8Array(256).map((_, i) => i);
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], {type: 'audio/wav'}));
  a.download = '../../take.wav';
  document.body.append(a);
  a.click();
  window.open('vornix://localhost/other.html');
  setTimeout(() => { location.href = 'file:///etc/hostname'; }, 50);
});
</script></body>)";

struct Session {
  AppContext context;
  GObjectPtr<WebKitWebContext> web;
  std::unique_ptr<MainWindow> window;
  std::string finalUri;
  std::string title;
  bool finished = false;
};

TEST(WindowServices, SavesDownloadsSafelyAndNeverLeavesTheInstrument) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  const fs::path home = fs::temp_directory_path() / ("vornix-window-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "config");
  fs::create_directories(home / "Downloads");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  std::ofstream(home / "Downloads" / "take.wav") << "an older take";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ASSERT_EQ(downloadDirectory(), home / "Downloads");

  const auto page = compress(kPage);
  Session run;
  run.context = buildAppContext();
  run.web.reset(webkit_web_context_new());
  run.context.assets = AssetTable({{"/index.html", page}});
  registerLocalOrigin(run.web.get(), run.context.assets);
  acceptDownloads(run.web.get());
  g_signal_connect(run.web.get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, Session* r) {
                     g_signal_connect(
                         download, "finished",
                         G_CALLBACK(+[](WebKitDownload*, Session* r) { r->finished = true; }), r);
                   }),
                   &run);

  const GObjectPtr<GtkApplication> app(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GtkApplication* a, Session* r) {
                     r->window = std::make_unique<MainWindow>(a, r->context, r->web.get());
                   }),
                   &run);
  // Give the page time to try to leave after the download, then look.
  g_timeout_add(
      100,
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<Session*>(data);
        static int ticks = 0;
        if ((!r->finished || ++ticks < 10) && ticks < 300) return G_SOURCE_CONTINUE;
        r->finalUri = webkit_web_view_get_uri(r->window->view());
        r->title = webkit_web_view_get_title(r->window->view());
        gtk_widget_destroy(GTK_WIDGET(r->window->window()));
        r->window.reset();
        return G_SOURCE_REMOVE;
      },
      &run);
  EXPECT_EQ(g_application_run(G_APPLICATION(app.get()), 0, nullptr), 0);

  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.finalUri, "vornix://localhost/index.html");
  EXPECT_EQ(run.title, "secure");
  std::ifstream older(home / "Downloads" / "take.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older take");
  std::ifstream saved(home / "Downloads" / "take (1).wav", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(saved), {});
  EXPECT_EQ(bytes.size(), 256u);
  for (int i = 0; i < 256 && bytes.size() == 256; ++i)
    EXPECT_EQ(static_cast<unsigned char>(bytes[i]), i);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home / "Downloads")) ++files;
  EXPECT_EQ(files, 2u);
  fs::remove_all(home);
}

}  // namespace
}  // namespace vornix
