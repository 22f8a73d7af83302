// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/output_warmup.h"

#include <dlfcn.h>
#include <glib-object.h>
#include <pthread.h>

#include <thread>

namespace vornix::audio {
namespace {

// The elements WebKit's audio output is built from (and the plugins that
// hold them): making one of each loads its plugin and sets up its class.
constexpr const char* kOutputElements[] = {"queue",         "appsrc",        "audioconvert",
                                           "audioresample", "autoaudiosink", "pulsesink"};

template <typename F>
F lookUp(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

void warmUp() {
  pthread_setname_np(pthread_self(), "audio-warmup");
  // GStreamer is WebKit's, already loaded into this process.
  const auto disableSegtrap = lookUp<void (*)(gboolean)>("gst_segtrap_set_enabled");
  const auto initCheck = lookUp<gboolean (*)(int*, char***, GError**)>("gst_init_check");
  const auto make = lookUp<GObject* (*)(const char*, const char*)>("gst_element_factory_make");
  const auto unref = lookUp<void (*)(gpointer)>("gst_object_unref");
  if (!disableSegtrap || !initCheck || !make || !unref) return;
  // The engine handles its own faults; GStreamer must not catch them while
  // it scans its plugins.
  disableSegtrap(FALSE);
  GError* error = nullptr;
  if (!initCheck(nullptr, nullptr, &error)) {
    // WebKit meets the same failure at the first audio node and reports it.
    if (error) g_error_free(error);
    return;
  }
  for (const char* name : kOutputElements) {
    if (GObject* element = make(name, nullptr)) unref(element);
  }
}

}  // namespace

void warmUpAudioOutput() {
  // Never joined: it ends on its own, and the extension lives as long as
  // the process.
  std::thread(warmUp).detach();
}

}  // namespace vornix::audio
