// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for the start-up and memory benchmarks: a plain GTK 3 window with
// a WebKit web view, nothing else. Prints the monotonic time (seconds) at
// which the load finished, so the benchmark can compare it with the
// instrument's document load.
//
//   bare_window [uri] [--serve DIR] [--autoplay] [--compositing on|off]
//
// uri: the page to load (default about:blank). --serve serves the files of
// DIR as bench://files/<name>, a secure origin as the instrument's own is
// (Web Audio's worklets need one). --autoplay lets the page
// start audio without a user gesture; its sound goes out through the web
// view's own output. --compositing sets the web view's accelerated
// compositing as the instrument chooses it (off without a GPU); without it
// the web view's default holds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

static double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("load %.6f\n", monotonicSeconds());
    std::fflush(stdout);
  }
}

// bench://files/<name>: the file <name> of the served directory.
static void serveFile(WebKitURISchemeRequest* request, gpointer data) {
  const auto& directory = *static_cast<std::string*>(data);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  gchar* name = g_path_get_basename(path ? path : "");
  gchar* file = g_build_filename(directory.c_str(), name, nullptr);
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (g_file_get_contents(file, &contents, &length, &error)) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), "text/html");
    g_object_unref(stream);
  } else {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
  g_free(file);
  g_free(name);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* uri = "about:blank";
  bool autoplay = false;
  std::string served;
  const char* compositing = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--autoplay") == 0) {
      autoplay = true;
    } else if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc) {
      served = argv[++i];
    } else if (std::strcmp(argv[i], "--compositing") == 0 && i + 1 < argc) {
      compositing = argv[++i];
    } else {
      uri = argv[i];
    }
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  if (!served.empty()) {
    webkit_web_context_register_uri_scheme(context, "bench", serveFile, &served, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "bench");
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "website-policies", policies, nullptr));
  g_object_unref(policies);
  if (autoplay) {
    webkit_settings_set_media_playback_requires_user_gesture(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), FALSE);
  }
  if (compositing != nullptr) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        std::strcmp(compositing, "on") == 0 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
