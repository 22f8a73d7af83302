// SPDX-License-Identifier: GPL-3.0-or-later
/* Waits for a top-level window called argv[1] to be mapped on the X display
 * and prints the monotonic time (seconds) at which the server reported it.
 * Prints "ready" once it listens, so the window cannot be missed. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static double monotonic_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: map_watch <window title>\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "map_watch: cannot open the display\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    const double when = monotonic_seconds();
    char* name = NULL;
    if (XFetchName(display, event.xmap.window, &name) && name) {
      const int match = strcmp(name, argv[1]) == 0;
      XFree(name);
      if (match) {
        printf("map %.6f\n", when);
        fflush(stdout);
        break;
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
