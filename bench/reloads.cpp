// SPDX-License-Identifier: GPL-3.0-or-later
// Reloads the instrument's document in the real window many times and prints
// the resident memory of the host process and of its web processes as it
// goes. Built and run by bench/reloads.sh (needs a display and a session bus).
//
//   reloads [count=200] [page.html]
//
// With a page file, that page is served in place of the embedded document
// (to tell the web view's own share from the document's). With the
// environment variable RELOADS_PLAIN_VIEW set, a bare web view on the same
// origin stands in for the window (to tell the window's page services' share).
// Each load is left to run its start sequence and draw for a moment before
// the next reload, as a player pressing reload would.
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "origin/local_origin.h"
#include "window/main_window.h"

namespace {

// Resident KiB of this process ("(root)") and of its descendants, by process
// name, as bench/procfs.py (the benches' one reader of /proc) reports them.
// The bench runs from the repository's root (bench/reloads.sh).
std::map<std::string, long> residentKiBByName() {
  std::map<std::string, long> byName;
  const std::string command = "bench/procfs.py rss-by-name " + std::to_string(getpid());
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return byName;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    const auto tab = text.find('\t');
    if (tab == std::string::npos) continue;
    byName[text.substr(0, tab)] += std::atol(text.c_str() + tab + 1);
  }
  return byName;
}

struct Bench {
  vornix::AppContext context = vornix::buildAppContext();
  vornix::GObjectPtr<WebKitWebContext> web{webkit_web_context_new()};
  std::unique_ptr<vornix::MainWindow> window;
  WebKitWebView* plain = nullptr;  // owned by its window
  int target = 200;
  int loads = 0;
  std::vector<std::uint8_t> replacement;  // a page served instead, Brotli-compressed

  void serve(const char* file) {
    std::ifstream in(file, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    replacement.resize(BrotliEncoderMaxCompressedSize(page.size()) + 16);
    std::size_t size = replacement.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, page.size(),
                          reinterpret_cast<const std::uint8_t*>(page.data()), &size,
                          replacement.data());
    replacement.resize(size);
    context.assets = vornix::AssetTable({{"/index.html", replacement}});
  }

  WebKitWebView* view() const { return plain ? plain : window->view(); }
  void close() {
    if (plain)
      gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(plain)));
    else
      gtk_widget_destroy(GTK_WIDGET(window->window()));
    window.reset();
  }

  void report() const {
    auto byName = residentKiBByName();
    const long host = byName["(root)"];
    byName.erase("(root)");
    long total = 0;
    std::string parts;
    for (const auto& [name, kib] : byName) {
      total += kib;
      parts += " " + name + " " + std::to_string(kib / 1024) + " MB";
    }
    std::printf("reload %4d: host %6.1f MB, its processes %6.1f MB (%s)\n", loads - 1,
                host / 1024.0, total / 1024.0, parts.c_str() + 1);
    std::fflush(stdout);
  }

  static void onLoad(WebKitWebView*, WebKitLoadEvent event, Bench* self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    ++self->loads;
    // Let the start sequence run and the page draw before the next reload.
    g_timeout_add(
        500,
        +[](gpointer data) -> gboolean {
          auto& s = *static_cast<Bench*>(data);
          const int done = s.loads - 1;
          if (done == 0 || done == 1 || done % 25 == 0 || done == s.target) s.report();
          if (done >= s.target) {
            // Once more after a quiet spell, for memory the web process gives
            // back only when it gets round to collecting.
            g_timeout_add_seconds(
                20,
                +[](gpointer data) -> gboolean {
                  auto& s = *static_cast<Bench*>(data);
                  std::printf("20 s later:\n");
                  s.report();
                  s.close();
                  return G_SOURCE_REMOVE;
                },
                &s);
          } else {
            webkit_web_view_reload(s.view());
          }
          return G_SOURCE_REMOVE;
        },
        self);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  if (argc > 1) bench.target = std::atoi(argv[1]);
  if (argc > 2) bench.serve(argv[2]);
  vornix::registerLocalOrigin(bench.web.get(), bench.context.assets);
  const vornix::GObjectPtr<GtkApplication> app(
      gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(
      app.get(), "activate", G_CALLBACK(+[](GtkApplication* a, Bench* b) {
        if (g_getenv("RELOADS_PLAIN_VIEW")) {
          // A bare web view on the same origin, without the window's page services.
          GtkWidget* window = gtk_application_window_new(a);
          b->plain = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(b->web.get()));
          gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(b->plain));
          gtk_widget_show_all(window);
          g_signal_connect(b->plain, "load-changed", G_CALLBACK(Bench::onLoad), b);
          webkit_web_view_load_uri(b->plain, std::string(vornix::kDocumentUrl).c_str());
          return;
        }
        b->window = std::make_unique<vornix::MainWindow>(a, b->context, b->web.get());
        g_signal_connect(b->window->view(), "load-changed", G_CALLBACK(Bench::onLoad), b);
      }),
      &bench);
  return g_application_run(G_APPLICATION(app.get()), 0, nullptr);
}
