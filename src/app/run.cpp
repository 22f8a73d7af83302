// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "app/application_menu.h"
#include "app/command_line.h"
#include "app/quit_signals.h"
#include "common/gobject_ptr.h"
#include "config/version.h"
#include "presets/state_store.h"
#include "recordings/take_requests.h"
#include "window/before_closing.h"
#include "window/main_window.h"
#include "window/page_services.h"
#include "window/window_icon.h"

namespace vornix {
namespace {

// Thread names are at most 15 characters.
constexpr char kContextThreadName[] = "gen-app-context";

struct ContextJob {
  const StartupHooks* hooks = nullptr;
  std::optional<AppContext> result;
};

void* contextThreadMain(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job.result = job.hooks->buildContext();
  } catch (const std::exception& error) {
    std::cerr << "vornix: " << kContextThreadName << ": " << error.what() << "\n";
  } catch (...) {
    std::cerr << "vornix: " << kContextThreadName << ": unknown failure\n";
  }
  return nullptr;
}

// Everything the running application owns. The AppContext is moved in here
// and nothing else keeps a reference to it.
struct Shell {
  AppContext context;
  GObjectPtr<WebKitWebContext> web;
  std::unique_ptr<MainWindow> window;
  TakeRequests* takes = nullptr;
};

void windowDestroyed(GtkWidget*, gpointer data) { static_cast<Shell*>(data)->window.reset(); }

void startup(GApplication* app, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  installApplicationMenu(GTK_APPLICATION(app), shell.context);
  if (const auto icon = iconPixbuf(shell.context.icon)) gtk_window_set_default_icon(icon.get());
}

void activate(GApplication* app, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.window) {
    gtk_window_present(shell.window->window());
    return;
  }
  shell.window = std::make_unique<MainWindow>(GTK_APPLICATION(app), shell.context, shell.web.get(),
                                              shell.takes);
  g_signal_connect(shell.window->window(), "destroy", G_CALLBACK(windowDestroyed), &shell);
}

int fail(std::string_view sentence, std::string_view description) {
  std::cerr << "vornix: " << sentence << ": " << description << "\n";
  return kStartupFailureStatus;
}

}  // namespace

std::optional<AppContext> buildContextOnThread(const StartupHooks& hooks) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  const std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attributesGuard(
      &attributes, pthread_attr_destroy);

  ContextJob job{&hooks, std::nullopt};
  pthread_t thread{};
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  if (error == 0) error = hooks.createThread(&thread, &attributes, contextThreadMain, &job);
  if (error != 0) {
    fail("unable to create thread with 8MiB stack", std::strerror(error));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::cerr << "vornix: the generated application context failed during its creation\n";
  }
  return std::move(job.result);
}

int run(const StartupHooks& hooks) {
  auto context = buildContextOnThread(hooks);
  if (!context) return kStartupFailureStatus;

  // The program is called by its identifier, so that desktops match its
  // window to the installed desktop entry and icon; the application itself
  // has no id (no D-Bus name, no single-instance rule).
  g_set_prgname(context->identity.identifier.c_str());
  g_set_application_name(context->identity.productName.c_str());
  GError* raw = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw)) {
    const GErrorPtr error(raw);
    return fail("running the application failed",
                error ? error->message : "cannot open the display");
  }

  // Made before the shell, so that it outlives the web context serving it.
  const StateStore settings(StateStore::defaultFile());
  KeepReport keeping;
  TakeRequests takes([] { return takePlaces(); });
  // Takes a killed run left unfinished; the window tells where they went.
  takes.finishLeftovers();
  Shell shell{std::move(*context), GObjectPtr<WebKitWebContext>(webkit_web_context_new()), {}, {}};
  shell.takes = &takes;
  servePageOrigin(shell.web.get(), shell.context.assets, settings, keeping, takes,
                  [&shell](const std::string& text, bool error) {
                    if (shell.window) shell.window->tell(text, error);
                  });

  const GObjectPtr<GtkApplication> app(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app.get(), "startup", G_CALLBACK(startup), &shell);
  g_signal_connect(app.get(), "activate", G_CALLBACK(activate), &shell);
  const QuitSignals signals(G_APPLICATION(app.get()));
  const int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);
  // After Quit (or a signal) the window still exists: its page ends a take in
  // progress and keeps the settings it has not kept yet, the take's file is
  // written (each briefly waited for), then the window is taken down (and its
  // services with it) while everything it uses is alive.
  if (shell.window) keepPlayersWork(shell.window->view(), &takes);
  if (shell.window) gtk_widget_destroy(GTK_WIDGET(shell.window->window()));
  if (signals.received() != 0) QuitSignals::endAs(signals.received());
  if (status != 0)
    return fail("running the application failed", "the event loop reported an error");
  return 0;
}

int run() { return run(StartupHooks{}); }

int run(int argc, const char* const* argv) {
  const auto arguments =
      argc > 1 ? std::span<const char* const>(argv + 1, argc - 1) : std::span<const char* const>();
  const CommandLine command = readCommandLine(arguments, kVersion);
  if (command.action == CommandLine::Action::kStart) return run();
  (command.status == 0 ? std::cout : std::cerr) << command.text << std::flush;
  return command.status;
}

}  // namespace vornix
