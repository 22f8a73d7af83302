// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a program under the start-up benchmark: prints
// "load <monotonic seconds>" on its standard output when the first web view
// the program loads a page into reports that load finished (load-changed,
// FINISHED). The instrument and the bare floor are seen the same way, and
// neither needs a hook of its own.
//
//   LD_PRELOAD=load_watch.so program
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("load %.6f\n", (double)now.tv_sec + (double)now.tv_nsec / 1e9);
  fflush(stdout);
}

// Takes the program's call, watches that view, and passes the call on.
void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*loadUri)(WebKitWebView*, const gchar*);
  static gboolean watching = FALSE;
  if (!loadUri) *(void**)&loadUri = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (!watching) {
    watching = TRUE;
    g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), NULL);
  }
  loadUri(view, uri);
}
