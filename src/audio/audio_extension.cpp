// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's extension of its web process: the audio output side.
//
// The page's Web Audio reaches the sound server through a GStreamer pipeline
// that WebKit builds in this process (its render thread → the
// "webaudioSrc" streaming threads → an audio sink → the sound server
// client's thread). WebKit gives that sink a 100 ms buffer. This extension:
// - gives every audio sink of the process the buffer the host chose, once
//   WebKit has set its own (the sink is added to its bin after WebKit's
//   handler ran), and lets the sink write as soon as there is room instead
//   of waiting on the clock, which drops late samples;
// - keeps the stream fed while the page is silent: WebKit marks silent
//   buffers as gaps, which the sink drops, so the stream ran dry with every
//   silence and the next sound was written where the sink last knew the
//   server's position (it learns it only every 100 ms), behind the server:
//   a start after a pause was heard a quarter of a second late, or its
//   beginning was lost. Gaps now go out as the silence they stand for;
// - starts GStreamer and loads the output's plugins while the document
//   loads, so the page's first audio node does not wait for them
//   (output_warmup.h);
// - runs the threads that carry the output at the real-time priority WebKit
//   gives its own audio render thread, so that a busy machine delays them
//   no more than the rendering (through RealtimeKit where the process may
//   not raise its own priority);
// - counts the underruns the sound server reports for the stream (GStreamer
//   logs them as warnings of its "pulse" category) and how long the output
//   has been playing, and reports both to the host, which decides the buffer
//   of later audio starts.
//
// GStreamer is WebKit's, already loaded into this process; its few entry
// points used here are looked up at run time, so the extension needs no
// GStreamer development files and adds no library to the process.

#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_latency.h"
#include "audio/audio_report.h"
#include "audio/output_warmup.h"

namespace vornix::audio {
namespace {

// The real-time priority WebKit gives its audio threads.
constexpr int kRealtimePriority = 5;
#ifndef SCHED_RESET_ON_FORK
constexpr int SCHED_RESET_ON_FORK = 0x40000000;
#endif
// GStreamer's GstDebugLevel, GstState, GstPadProbeType and GstPadProbeReturn
// values used here, and the GstBuffer flags "gap" and "droppable".
constexpr int kGstLevelWarning = 2;
constexpr int kGstStatePlaying = 4;
constexpr int kGstProbeBuffer = 1 << 4;
constexpr int kGstProbeOk = 1;
constexpr guint kGstBufferGapOrDroppable = (1u << 11) | (1u << 12);

// The start of GStreamer's GstMiniObject and GstPadProbeInfo, whose layout is
// part of its stable ABI.
struct GstMiniObjectHead {
  GType type;
  gint refcount;
  gint lockstate;
  guint flags;
};
struct GstPadProbeInfoHead {
  int type;
  gulong id;
  gpointer data;
};
// How often the output's state is looked at.
constexpr guint kTickSeconds = 1;
// A report goes to the host when underruns were counted, else this often.
constexpr std::uint64_t kQuietReportMs = 10'000;

// GStreamer's entry points, from the copy WebKit loaded.
struct Gst {
  using LogFunction = void (*)(void* category, int level, const char* file, const char* function,
                               int line, GObject* object, void* message, gpointer data);
  void (*addLogFunction)(LogFunction, gpointer, GDestroyNotify) = nullptr;
  guint (*removeLogFunction)(LogFunction) = nullptr;
  LogFunction logDefault = nullptr;
  void (*setThresholdForName)(const char*, int) = nullptr;
  const char* (*categoryName)(void*) = nullptr;
  const char* (*messageText)(void*) = nullptr;
  int (*getState)(GObject*, int*, int*, guint64) = nullptr;
  using ProbeFunction = int (*)(GObject* pad, GstPadProbeInfoHead* info, gpointer data);
  GObject* (*staticPad)(GObject*, const char*) = nullptr;
  gulong (*addProbe)(GObject*, int, ProbeFunction, gpointer, GDestroyNotify) = nullptr;
  void (*objectUnref)(gpointer) = nullptr;
  GstMiniObjectHead* (*makeWritable)(GstMiniObjectHead*) = nullptr;
  gsize (*bufferSize)(GstMiniObjectHead*) = nullptr;
  gsize (*bufferMemset)(GstMiniObjectHead*, gsize, guint8, gsize) = nullptr;

  template <typename F>
  static bool find(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    return function != nullptr;
  }
  bool load() {
    return find(addLogFunction, "gst_debug_add_log_function") &&
           find(removeLogFunction, "gst_debug_remove_log_function") &&
           find(logDefault, "gst_debug_log_default") &&
           find(setThresholdForName, "gst_debug_set_threshold_for_name") &&
           find(categoryName, "gst_debug_category_get_name") &&
           find(messageText, "gst_debug_message_get") && find(getState, "gst_element_get_state") &&
           find(staticPad, "gst_element_get_static_pad") && find(addProbe, "gst_pad_add_probe") &&
           find(objectUnref, "gst_object_unref") &&
           find(makeWritable, "gst_mini_object_make_writable") &&
           find(bufferSize, "gst_buffer_get_size") && find(bufferMemset, "gst_buffer_memset");
  }
};

class OutputWatch {
 public:
  OutputWatch(WebKitWebExtension* extension, SinkTiming timing)
      : extension_(extension), timing_(timing) {}

  // Installs the hook on GStreamer's bins once their type exists, and
  // listens for the host's word of sound server outages.
  void start() {
    g_signal_connect(extension_, "user-message-received", G_CALLBACK(&OutputWatch::messageFromHost),
                     this);
    const GType bin = g_type_from_name("GstBin");
    if (bin && g_type_class_peek(bin)) {
      hookBins(bin);
    } else {
      // GStreamer starts with the output's warm-up (or the page's first
      // audio node); the hook goes in as it sets up its bin class.
      g_type_add_interface_check(this, &OutputWatch::interfaceReady);
    }
  }

 private:
  static void interfaceReady(gpointer data, gpointer interface) {
    auto& self = *static_cast<OutputWatch*>(data);
    const auto* info = static_cast<GTypeInterface*>(interface);
    if (self.hooked_.load() || std::strcmp(g_type_name(info->g_instance_type), "GstBin") != 0)
      return;
    self.hookBins(info->g_instance_type);
  }

  void hookBins(GType bin) {
    const guint signal = g_signal_lookup("deep-element-added", bin);
    if (!signal || hooked_.exchange(true)) return;
    g_signal_add_emission_hook(signal, 0, &OutputWatch::elementAdded, this, nullptr);
  }

  // A bin gained an element somewhere below it: (bin, sub-bin, element).
  static gboolean elementAdded(GSignalInvocationHint*, guint count, const GValue* values,
                               gpointer data) {
    auto& self = *static_cast<OutputWatch*>(data);
    if (count < 3) return TRUE;
    auto* element = static_cast<GObject*>(g_value_get_object(&values[2]));
    const GType audioSink = g_type_from_name("GstAudioBaseSink");
    if (!element || !audioSink || !g_type_is_a(G_OBJECT_TYPE(element), audioSink)) return TRUE;
    if (g_object_get_data(element, "vornix-output")) return TRUE;
    g_object_set_data(element, "vornix-output", &self);
    g_object_set(element, "buffer-time", gint64{self.timing_.bufferUs}, "latency-time",
                 gint64{self.timing_.periodUs}, "sync", FALSE, nullptr);
    self.nameApart(element);
    // The rest belongs on the main thread, once the sink is in place: the
    // element is still being added (its bin holds locks) until the hook returns.
    g_object_ref(element);
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* sink = static_cast<GObject*>(data);
          static_cast<OutputWatch*>(g_object_get_data(sink, "vornix-output"))->watch(sink);
          g_object_unref(sink);
          return G_SOURCE_REMOVE;
        },
        element);
    return TRUE;
  }

  // The sound server's client shares one connection among the sinks of a
  // process that carry the same client name, and keeps a connection that
  // failed for as long as a sink holds it. A page whose server went away
  // plays on in a fresh audio context while the old one, silent for good,
  // keeps its sink; so after each outage the host tells of, sinks get a
  // client name of their own ("Vornix (2)", …), so that they connect anew
  // instead of taking up the dead connection. (Called while the element is
  // added, before it opens its connection.)
  void nameApart(GObject* sink) {
    const unsigned outage = outages_.load();
    if (outage == 0 || !g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "client-name"))
      return;
    gchar* name = nullptr;
    g_object_get(sink, "client-name", &name, nullptr);
    const std::string apart =
        std::string(name ? name : "Vornix") + " (" + std::to_string(outage + 1) + ")";
    g_free(name);
    g_object_set(sink, "client-name", apart.c_str(), nullptr);
  }

  // The host's word that the sound server is missing or went away (see
  // nameApart).
  static gboolean messageFromHost(WebKitWebExtension*, WebKitUserMessage* message, gpointer data) {
    auto& self = *static_cast<OutputWatch*>(data);
    if (std::strcmp(webkit_user_message_get_name(message), kOutageMessage) != 0) return FALSE;
    ++self.outages_;
    return TRUE;
  }

  // Once, when the first sink appears: GStreamer is loaded by then.
  void loadGst() {
    std::call_once(gstLoaded_, [this] { gstReady_ = gst_.load(); });
  }

  void fillGaps(GObject* sink) {
    GObject* pad = gst_.staticPad(sink, "sink");
    if (!pad) return;
    gst_.addProbe(pad, kGstProbeBuffer, &OutputWatch::gapToSilence, this, nullptr);
    gst_.objectUnref(pad);
  }

  // On the streaming thread, for every buffer the sink is given.
  static int gapToSilence(GObject*, GstPadProbeInfoHead* info, gpointer data) {
    auto& self = *static_cast<OutputWatch*>(data);
    auto* buffer = static_cast<GstMiniObjectHead*>(info->data);
    if (!buffer || !(buffer->flags & kGstBufferGapOrDroppable)) return kGstProbeOk;
    buffer = self.gst_.makeWritable(buffer);
    self.gst_.bufferMemset(buffer, 0, 0, self.gst_.bufferSize(buffer));
    buffer->flags &= ~kGstBufferGapOrDroppable;
    info->data = buffer;
    return kGstProbeOk;
  }

  void watch(GObject* sink) {
    loadGst();
    if (!gstReady_) return;
    if (!counting_) {
      counting_ = true;
      countUnderruns();
    }
    fillGaps(sink);
    auto* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, sink);
    sinks_.push_back(weak);
    if (!tick_) {
      lastTick_ = g_get_monotonic_time();
      tick_ = g_timeout_add_seconds(kTickSeconds, &OutputWatch::onTick, this);
    }
  }

  // The sound server's underruns show as the warning "Got underflow" of the
  // "pulse" category. Only that category's warnings are switched on; without
  // a GST_DEBUG of the user's, GStreamer's own printing stays off.
  void countUnderruns() {
    if (!g_getenv("GST_DEBUG")) {
      gst_.removeLogFunction(gst_.logDefault);
      gst_.setThresholdForName("pulse", kGstLevelWarning);
    }
    gst_.addLogFunction(&OutputWatch::logged, this, nullptr);
  }

  static void logged(void* category, int level, const char*, const char*, int, GObject*,
                     void* message, gpointer data) {
    auto& self = *static_cast<OutputWatch*>(data);
    if (level != kGstLevelWarning) return;
    const char* name = self.gst_.categoryName(category);
    if (!name || std::strcmp(name, "pulse") != 0) return;
    const char* text = self.gst_.messageText(message);
    if (text && std::strstr(text, "underflow")) self.underruns_.fetch_add(1);
  }

  static gboolean onTick(gpointer data) {
    static_cast<OutputWatch*>(data)->tick();
    return G_SOURCE_CONTINUE;
  }

  void tick() {
    const gint64 now = g_get_monotonic_time();
    const auto elapsedMs = static_cast<std::uint64_t>((now - lastTick_) / 1000);
    lastTick_ = now;
    if (anySinkPlaying()) {
      playingMs_ += elapsedMs;
      raiseOutputThreads();
    }
    const StreamReport report{playingMs_, underruns_.load()};
    if (report.underruns != sent_.underruns ||
        report.playingMs >= sent_.playingMs + kQuietReportMs) {
      sent_ = report;
      webkit_web_extension_send_message_to_context(
          extension_, webkit_user_message_new(kReportMessage, reportToVariant(report)), nullptr,
          nullptr, nullptr);
    }
  }

  bool anySinkPlaying() {
    bool playing = false;
    for (auto* weak : sinks_) {
      auto* sink = static_cast<GObject*>(g_weak_ref_get(weak));
      if (!sink) continue;
      int state = 0;
      if (gstReady_) gst_.getState(sink, &state, nullptr, 0);
      playing = playing || state == kGstStatePlaying;
      g_object_unref(sink);
    }
    return playing;
  }

  // Gives each thread that carries the output, found by its name, the
  // priority WebKit gives its render thread; each thread once.
  void raiseOutputThreads() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    while (const dirent* entry = readdir(tasks)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (tid <= 0 || raised_.contains(tid)) continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (!carriesAudioOutput(name)) continue;
      raised_.insert(tid);
      raiseThread(tid);
    }
    closedir(tasks);
  }

  void raiseThread(pid_t tid) {
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    if (sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return;
    if (errno == EPERM) askRealtimeKit(tid);
  }

  // Where the process may not raise its own threads, RealtimeKit on the
  // system bus may; it wants the process's real-time CPU limit within its own.
  void askRealtimeKit(pid_t tid) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!bus) return;
    GVariant* limit = g_dbus_connection_call_sync(
        bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.RealtimeKit1", "RTTimeUSecMax"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 100, nullptr, nullptr);
    if (limit) {
      GVariant* value = nullptr;
      g_variant_get(limit, "(v)", &value);
      const gint64 maxUs =
          g_variant_is_of_type(value, G_VARIANT_TYPE_INT64) ? g_variant_get_int64(value) : 0;
      rlimit rl{};
      if (maxUs > 0 && getrlimit(RLIMIT_RTTIME, &rl) == 0 &&
          rl.rlim_max > static_cast<rlim_t>(maxUs)) {
        rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(maxUs);
        setrlimit(RLIMIT_RTTIME, &rl);
      }
      g_variant_unref(value);
      g_variant_unref(limit);
    }
    g_dbus_connection_call(bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                           "org.freedesktop.RealtimeKit1", "MakeThreadRealtimeWithPID",
                           g_variant_new("(ttu)", static_cast<guint64>(getpid()),
                                         static_cast<guint64>(tid), guint32{kRealtimePriority}),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }

  WebKitWebExtension* extension_;
  const SinkTiming timing_;
  Gst gst_;
  // Set on whichever thread first sets up GStreamer's bins (the page's, or
  // the output's warm-up).
  std::atomic<bool> hooked_{false};
  std::once_flag gstLoaded_;
  bool gstReady_ = false;
  bool counting_ = false;  // main thread only
  std::atomic<std::uint32_t> underruns_{0};
  std::vector<GWeakRef*> sinks_;
  std::atomic<unsigned> outages_{0};  // sound server outages the host told of
  std::set<pid_t> raised_;
  guint tick_ = 0;
  gint64 lastTick_ = 0;
  std::uint64_t playingMs_ = 0;
  StreamReport sent_;
};

}  // namespace
}  // namespace vornix::audio

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  using namespace vornix::audio;
  const auto timing = timingFromVariant(const_cast<GVariant*>(data));
  if (!timing) return;
  // Lives as long as the process: WebKit never unloads an extension.
  static OutputWatch watch(extension, *timing);
  watch.start();
  warmUpAudioOutput();
}
