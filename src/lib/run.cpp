/*
 * Builds the application context, then runs a GTK application whose activation opens a window with
 * a web view on the local document. The context lives in the frame of `run()`, so the activation
 * handler can borrow it until the event loop returns.
 */
#include "lib/run.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <optional>

#include "lib/app_context.h"
#include "lib/gobject_ptr.h"
#include "lib/local_origin.h"

namespace vornix {
namespace {

struct Shell {
  AppContext context;
};

void activate(GtkApplication* app, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), shell.context.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), shell.context.window.width,
                              shell.context.window.height);
  WebKitWebContext* web = webkit_web_context_get_default();
  // Registered before the view exists, so the scheme is known when loading begins.
  registerLocalOrigin(web, shell.context.assets);
  GtkWidget* view = webkit_web_view_new_with_context(web);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), std::string(kDocumentUrl).c_str());
  gtk_widget_show_all(window);
}

}  // namespace

int run() {
  Shell shell{buildAppContext()};
  // Non-unique: each process opens its own window instead of activating a running instance.
  const GObjectPtr<GtkApplication> app(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app.get(), "activate", G_CALLBACK(activate), &shell);
  return g_application_run(G_APPLICATION(app.get()), 0, nullptr);
}

}  // namespace vornix
