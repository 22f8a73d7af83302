// SPDX-License-Identifier: GPL-3.0-or-later
// The window's services in a real GTK + WebKit process (needs a display and a
// session bus; CTest runs it under xvfb-run and dbus-run-session): a download
// started by the page lands, byte for byte, under a safe and free name in the
// download directory, the page is a secure context, and the window stays on
// the instrument when the page tries to leave it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "brotli_fixture.h"
#include "config/app_context.h"
#include "downloads/downloads.h"
#include "origin/local_origin.h"
#include "window/main_window.h"

namespace vornix {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> compress(std::string_view text) {
  return fixtures::brotliCompress(text, 5);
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

// One window of the real host showing `page`; `step` runs every 100 ms until
// it returns true (at most 30 s), then the window closes and the loop ends.
struct Session {
  AppContext context = buildAppContext();
  GObjectPtr<WebKitWebContext> web{webkit_web_context_new()};
  std::unique_ptr<MainWindow> window;
  std::function<bool(Session&)> step;
  int ticks = 0;
  bool serve = true;  // false: the test registers the origin itself

  std::string title() const {
    const char* title = webkit_web_view_get_title(window->view());
    return title ? title : "";
  }
  void activate(const char* action) const {
    g_action_group_activate_action(G_ACTION_GROUP(window->window()), action, nullptr);
  }

  int run(std::string_view page) {
    const auto stored = compress(page);
    context.assets = AssetTable({{"/index.html", stored}});
    if (serve) registerLocalOrigin(web.get(), context.assets);
    const GObjectPtr<GtkApplication> app(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GtkApplication* a, Session* s) {
                       s->window = std::make_unique<MainWindow>(a, s->context, s->web.get());
                     }),
                     this);
    g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
          auto& s = *static_cast<Session*>(data);
          if (!s.step(s) && ++s.ticks < 300) return G_SOURCE_CONTINUE;
          gtk_widget_destroy(GTK_WIDGET(s.window->window()));
          s.window.reset();
          return G_SOURCE_REMOVE;
        },
        this);
    return g_application_run(G_APPLICATION(app.get()), 0, nullptr);
  }
};

// Removes a test's throw-away home as far as it can: the web view's network
// process may still be writing its storage there when a test ends, and a
// leftover file in the temporary directory is no failure of the test.
void removeHome(const fs::path& home) {
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

TEST(WindowServices, SavesDownloadsSafelyAndNeverLeavesTheInstrument) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  const fs::path home = fs::temp_directory_path() / ("vornix-window-" + std::to_string(getpid()));
  removeHome(home);
  fs::create_directories(home / "config");
  fs::create_directories(home / "Downloads");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  std::ofstream(home / "Downloads" / "take.wav") << "an older take";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ASSERT_EQ(downloadDirectory(), home / "Downloads");

  Session session;
  bool finished = false;
  acceptDownloads(session.web.get());
  g_signal_connect(session.web.get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, bool* done) {
                     g_signal_connect(
                         download, "finished",
                         G_CALLBACK(+[](WebKitDownload*, bool* done) { *done = true; }), done);
                   }),
                   &finished);
  // Give the page a second to try to leave after the download, then look.
  std::string finalUri, title;
  int after = 0;
  session.step = [&](Session& s) {
    if (!finished || ++after < 10) return false;
    finalUri = webkit_web_view_get_uri(s.window->view());
    title = s.title();
    return true;
  };
  EXPECT_EQ(session.run(kPage), 0);

  EXPECT_TRUE(finished);
  EXPECT_EQ(finalUri, "vornix://localhost/index.html");
  EXPECT_EQ(title, "secure");
  std::ifstream older(home / "Downloads" / "take.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older take");
  std::ifstream saved(home / "Downloads" / "take (1).wav", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(saved), {});
  EXPECT_EQ(bytes.size(), 256u);
  for (int i = 0; i < 256 && bytes.size() == 256; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(bytes[i]), i);
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home / "Downloads")) ++files;
  EXPECT_EQ(files, 2u);
  removeHome(home);
}

// A download that cannot be saved is not lost without a word: the player is
// told in a dialog on the window.
TEST(WindowServices, ToldWhenADownloadCannotBeSaved) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  const fs::path home = fs::temp_directory_path() / ("vornix-unsaved-" + std::to_string(getpid()));
  removeHome(home);
  fs::create_directories(home / "config");
  // A directory in which nobody, not even root, can create a file.
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/proc\"\n";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ASSERT_EQ(downloadDirectory(), "/proc");

  std::string dialogText;
  Session session;
  acceptDownloads(session.web.get());
  session.step = [&](Session& s) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) &&
          gtk_window_get_transient_for(GTK_WINDOW(w->data)) == s.window->window()) {
        gchar* text = nullptr;
        g_object_get(w->data, "text", &text, nullptr);
        dialogText = text ? text : "";
        g_free(text);
      }
    }
    g_list_free(windows);
    return !dialogText.empty();
  };
  EXPECT_EQ(session.run(kPage), 0);
  EXPECT_EQ(dialogText, "The file could not be saved.");
  removeHome(home);
}

// The Edit menu's commands act on the focused content of the web view.
TEST(WindowServices, EditCommandsActOnThePage) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  constexpr std::string_view kEditable = R"(<!DOCTYPE html><title></title>
<input id="t" value="hello" autofocus>
<script>setInterval(() => { document.title = '[' + t.value + ']'; }, 20);</script>)";
  struct Step {
    std::vector<const char*> actions;
    std::string expected;  // the field's text once the actions have acted
  };
  const std::vector<Step> steps = {
      {{}, "[hello]"},
      {{"select-all", "cut"}, "[]"},
      {{"paste", "paste"}, "[hellohello]"},
      {{"undo"}, "[hello]"},
      {{"redo"}, "[hellohello]"},
      {{"select-all", "copy", "paste"}, "[hellohello]"},
  };
  std::vector<std::string> seen;
  std::size_t next = 0;
  Session session;
  session.step = [&](Session& s) {
    if (s.title() != steps[next].expected) return false;
    seen.push_back(s.title());
    if (++next == steps.size()) return true;
    for (const char* action : steps[next].actions) s.activate(action);
    return false;
  };
  EXPECT_EQ(session.run(kEditable), 0);
  std::vector<std::string> expected;
  for (const auto& step : steps) expected.push_back(step.expected);
  EXPECT_EQ(seen, expected);
}

// The zoom shortcuts of browsers do nothing here: the instrument's layout
// keeps its size.
TEST(WindowServices, ZoomShortcutsDoNotZoom) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  constexpr std::string_view kMeasured = R"(<!DOCTYPE html><title></title><script>
setInterval(() => { document.title = innerWidth + 'x' + innerHeight; }, 20);</script>)";
  const auto press = [](GtkWidget* widget, guint keyval, GdkModifierType state) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(widget)),
                                      keyval, &keys, &count);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      event->key.keyval = keyval;
      event->key.state = state;
      event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
      event->key.time = GDK_CURRENT_TIME;
      gdk_event_set_device(
          event,
          gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    g_free(keys);
  };
  std::string before, after;
  double zoom = 0;
  int waited = 0;
  Session session;
  session.step = [&](Session& s) {
    if (before.empty()) {
      before = s.title();
      if (before.empty()) return false;
      GtkWidget* window = GTK_WIDGET(s.window->window());
      for (const guint key : {GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_KP_Add, GDK_KEY_plus}) {
        press(window, key, GDK_CONTROL_MASK);
      }
      press(window, GDK_KEY_minus, GDK_CONTROL_MASK);
      press(window, GDK_KEY_0, GDK_CONTROL_MASK);
      press(window, GDK_KEY_plus, GDK_CONTROL_MASK);
      return false;
    }
    if (++waited < 5) return false;
    after = s.title();
    zoom = webkit_web_view_get_zoom_level(s.window->view());
    return true;
  };
  EXPECT_EQ(session.run(kMeasured), 0);
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  EXPECT_EQ(zoom, 1.0);
}

// alert() shows the message in a GTK message dialog, modal to the window,
// which assistive technology can read; the script waits until the user
// dismisses it.
TEST(WindowServices, AlertWaitsForTheUser) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  constexpr std::string_view kAlerting = R"(<!DOCTYPE html><title></title><script>
addEventListener('load', () => {
  alert('Start the oscillator first to record audio.');
  document.title = 'after';
});
</script>)";
  struct Seen {
    std::string message;
    bool modal = false;
    bool transientForWindow = false;
    std::string titleWhileShown;
    int shownFor = 0;
    bool resumed = false;
  } seen;
  const auto messageDialog = []() -> GtkWidget* {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found = GTK_WIDGET(item->data);
      }
    }
    g_list_free(toplevels);
    return found;
  };
  Session session;
  session.step = [&](Session& s) {
    if (seen.shownFor == 0) {
      GtkWidget* dialog = messageDialog();
      if (dialog == nullptr) return false;
      gchar* text = nullptr;
      g_object_get(dialog, "text", &text, nullptr);
      seen.message = text ? text : "";
      g_free(text);
      seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
      seen.transientForWindow =
          gtk_window_get_transient_for(GTK_WINDOW(dialog)) == s.window->window();
    }
    if (++seen.shownFor == 5) {  // half a second later the script still waits
      seen.titleWhileShown = s.title();
      gtk_dialog_response(GTK_DIALOG(messageDialog()), GTK_RESPONSE_OK);  // its OK button
    }
    seen.resumed = seen.shownFor > 5 && s.title() == "after" && messageDialog() == nullptr;
    return seen.resumed;
  };
  EXPECT_EQ(session.run(kAlerting), 0);
  EXPECT_EQ(seen.message, "Start the oscillator first to record audio.");
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.transientForWindow);
  EXPECT_NE(seen.titleWhileShown, "after") << "the script did not wait for the dialog";
  EXPECT_TRUE(seen.resumed) << "the script never went on after the dialog was dismissed";
}

// The page's world holds no host object: the Web MIDI API reaches the host
// through the relay in the host's own script world, where alone the message
// handler is, and the page meets none of the channel's handover. The access
// request makes the round trip to the host: granted where a MIDI system runs,
// else refused with the host's own words.
TEST(WindowServices, PageWorldHoldsNoMidiHandlerYetReachesMidi) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  constexpr std::string_view kMidiPage = R"(<!DOCTYPE html><title></title><script>
let messages = 0;
addEventListener('message', () => { messages += 1; });
navigator.requestMIDIAccess()
  .then((access) => 'granted', (error) => error.name + ': ' + error.message)
  .then((midi) => {
    document.title = [typeof window.webkit?.messageHandlers?.vornixMidi,
                      typeof window.webkit?.messageHandlers?.vornixAudio, midi, messages].join('|');
  });
</script>)";
  std::string pageSaw, hostWorld;
  Session session;
  session.step = [&](Session& s) {
    if (s.ticks == 0) {
      webkit_web_view_evaluate_javascript(
          s.window->view(), "typeof window.webkit.messageHandlers.vornixMidi", -1, "vornix-host",
          nullptr, nullptr,
          +[](GObject* view, GAsyncResult* result, gpointer data) {
            const GObjectPtr<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
            const GCharPtr text(value ? jsc_value_to_string(value.get()) : nullptr);
            *static_cast<std::string*>(data) = text ? text.get() : "(failed)";
          },
          &hostWorld);
    }
    pageSaw = s.title();
    return !pageSaw.empty() && !hostWorld.empty();
  };
  EXPECT_EQ(session.run(kMidiPage), 0);
  // The page's world reaches the sound engine's handler, and no other.
  EXPECT_TRUE(pageSaw == "undefined|object|granted|0" ||
              pageSaw == "undefined|object|NotSupportedError: No MIDI system is available|0")
      << pageSaw;
  EXPECT_EQ(hostWorld, "object");
}

// The page's sound goes to the host's engine through "vornixAudio": the
// state, a batch (its buffer as base64), a refused batch rejected with the
// reason, and an offline render that draws on the live buffer; a new
// document starts with none of the last one's nodes or buffers.
TEST(WindowServices, PageSoundGoesToTheHostsEngine) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  constexpr std::string_view kAudioPage = R"(<!DOCTYPE html><title></title><script>
const post = (m) => window.webkit.messageHandlers.vornixAudio.postMessage(JSON.stringify(m));
const base64 = (values) => btoa(String.fromCharCode(...new Uint8Array(new Float32Array(values).buffer)));
const floats = (text) => Array.from(new Float32Array(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)).buffer));
const said = (promise) => promise.then((reply) => JSON.parse(reply), (error) => 'refused: ' + error.message);
addEventListener('load', async () => {
  const out = [];
  const { rate } = await said(post({ op: 'state' }));
  const again = location.search === '?again';
  out.push(again ? 'again' : 'first', rate > 0 ? 'rate' : 'no rate');
  const made = await said(post({ op: 'batch', commands: [
    { op: 'create', id: 1, kind: 'bufferSource' },
    ...(again ? [] : [{ op: 'buffer', id: 2, rate, data64: [base64([0.5, 0.25, -1, 0])] }])] }));
  out.push(typeof made === 'string' ? made : 'taken');
  out.push(await said(post({ op: 'batch', commands: [{ op: 'create', id: 1, kind: 'gain' }] })));
  const render = await said(post({ op: 'render', channels: 1, frames: 4, rate, commands: [
    { op: 'create', id: 1, kind: 'bufferSource' }, { op: 'setBuffer', id: 1, buffer: 2 },
    { op: 'connect', from: 1, to: 0 }, { op: 'start', id: 1, when: 0 }] }));
  out.push(typeof render === 'string' ? render : floats(render.channels[0]).join(','));
  const raw = (message) => said(window.webkit.messageHandlers.vornixAudio.postMessage(message));
  out.push(await raw('{"op": '), await raw({ op: 'state' }));
  document.title = out.join('|');
  if (!again) setTimeout(() => { location.href = 'vornix://localhost/index.html?again'; }, 100);
});
</script>)";
  std::string first, again;
  Session session;
  session.step = [&](Session& s) {
    const std::string title = s.title();
    if (title.starts_with("first")) first = title;
    if (title.starts_with("again")) again = title;
    return !again.empty();
  };
  EXPECT_EQ(session.run(kAudioPage), 0);
  EXPECT_EQ(first,
            "first|rate|taken|refused: command 0: node 1 exists already|0.5,0.25,-1,0|"
            "refused: the message is not JSON|refused: the message is not text");
  // The reloaded page made node 1 again, and finds no buffer 2.
  EXPECT_EQ(again,
            "again|rate|taken|refused: command 0: node 1 exists already|"
            "refused: command 1: unknown buffer 2|refused: the message is not JSON|"
            "refused: the message is not text");
}

// The live web processes among this process's descendants.
std::set<std::string> webProcesses() {
  struct Entry {
    std::string parent, name;
    char state = '?';
  };
  std::map<std::string, Entry> all;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    Entry e;
    e.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    rest >> e.state >> e.parent;
    all[pid] = e;
  }
  std::set<std::string> family = {std::to_string(getpid())}, found;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, e] : all) {
      if (!family.count(pid) && family.count(e.parent)) {
        family.insert(pid);
        grew = true;
        if (e.name.rfind("WebKitWebProces", 0) == 0 && e.state != 'Z') found.insert(pid);
      }
    }
  }
  return found;
}

// A reload, from the web view or from the page's own script, and a crash of
// the web process each start the page over in a new web process, whose page
// services work as before; the old process and what it held are gone.
TEST(WindowServices, ReloadsAndCrashesStartThePageInAFreshProcess) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  constexpr std::string_view kPage = R"(<!DOCTYPE html><title></title><script>
navigator.requestMIDIAccess().then(() => 'granted', (error) => error.name)
  .then((midi) => { document.title = midi; });
</script>)";
  struct Step {
    std::string title;
    std::set<std::string> processes;
    guint history = 0;  // entries in the view's back/forward list
  };
  std::vector<Step> steps;  // after the first load and after each restart
  int loads = 0;
  Session session;
  session.step = [&](Session& s) {
    if (s.ticks == 0) {
      g_signal_connect(s.window->view(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, int* count) {
                         if (event == WEBKIT_LOAD_FINISHED) ++*count;
                       }),
                       &loads);
      ++loads;  // the first load may have finished already; the title tells
    }
    const auto processes = webProcesses();
    const bool settled = loads > static_cast<int>(steps.size()) && !s.title().empty() &&
                         processes.size() == 1 &&
                         (steps.empty() || processes != steps.back().processes);
    if (!settled) return false;
    WebKitWebView* view = s.window->view();
    steps.push_back(
        {s.title(), processes,
         webkit_back_forward_list_get_length(webkit_web_view_get_back_forward_list(view))});
    switch (steps.size()) {
      case 1:
        webkit_web_view_reload(view);  // as the view's context menu does
        break;
      case 2:
        webkit_web_view_evaluate_javascript(view, "location.reload()", -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        break;
      case 3:
        kill(std::stoi(*processes.begin()), SIGKILL);
        break;
      default:
        return true;
    }
    return false;
  };
  EXPECT_EQ(session.run(kPage), 0);
  ASSERT_EQ(steps.size(), 4u) << "the page did not come back after step " << steps.size();
  for (const auto& step : steps) {
    EXPECT_TRUE(step.title == "granted" || step.title == "NotSupportedError") << step.title;
    EXPECT_EQ(step.history, 1u) << "a restart added to the history (Back would be offered)";
  }
}

// Every widget under `widget`, its own inner parts included.
void allWidgets(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  found.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      +[](GtkWidget* child, gpointer data) {
        allWidgets(child, *static_cast<std::vector<GtkWidget*>*>(data));
      },
      &found);
}

// An origin that fails every request with "nothing serves it yet" until
// `serving` is set, then serves `page`.
struct FailingOrigin {
  bool serving = false;
  std::string page;
};

void registerFailingOrigin(WebKitWebContext* web, FailingOrigin& origin) {
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web), std::string(kLocalScheme).c_str());
  webkit_web_context_register_uri_scheme(
      web, std::string(kLocalScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto& origin = *static_cast<FailingOrigin*>(data);
        if (!origin.serving) {
          GErrorPtr error(
              g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "nothing serves it yet"));
          webkit_uri_scheme_request_finish_error(request, error.get());
          return;
        }
        const GObjectPtr<GInputStream> stream(
            g_memory_input_stream_new_from_data(origin.page.data(), -1, nullptr));
        webkit_uri_scheme_request_finish(request, stream.get(), -1, "text/html");
      },
      &origin, nullptr);
}

// A page that cannot load at all (here: its origin fails the request) is
// told in the bar above the view, with why; "Try Again" loads it, and the
// bar goes once it has.
TEST(WindowServices, APageThatCannotLoadIsToldAndTryAgainLoadsIt) {
  if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  std::string told;
  bool pressed = false, hiddenOnceLoaded = false;
  FailingOrigin origin{false, "<!DOCTYPE html><title>secure</title>"};
  Session session;
  session.serve = false;
  registerFailingOrigin(session.web.get(), origin);
  session.step = [&](Session& s) {
    std::vector<GtkWidget*> widgets;
    allWidgets(GTK_WIDGET(s.window->window()), widgets);
    GtkWidget* bar = nullptr;
    std::string text;
    for (GtkWidget* widget : widgets) {
      if (GTK_IS_INFO_BAR(widget)) bar = widget;
      if (bar != nullptr && GTK_IS_LABEL(widget) &&
          gtk_widget_is_ancestor(widget, gtk_info_bar_get_content_area(GTK_INFO_BAR(bar)))) {
        text += gtk_label_get_text(GTK_LABEL(widget));
      }
    }
    if (bar == nullptr) return true;
    if (!pressed) {
      if (!gtk_widget_get_visible(bar) || text.empty()) return false;
      told = text;
      for (GtkWidget* widget : widgets) {
        if (GTK_IS_BUTTON(widget) && gtk_widget_is_ancestor(widget, bar) &&
            g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), "Try Again") == 0) {
          origin.serving = true;
          gtk_button_clicked(GTK_BUTTON(widget));
          pressed = true;
        }
      }
      return !pressed;
    }
    hiddenOnceLoaded = s.title() == "secure" && !gtk_widget_get_visible(bar);
    return hiddenOnceLoaded;
  };
  EXPECT_EQ(session.run(R"(<!DOCTYPE html><title>secure</title>)"), 0);
  EXPECT_EQ(told, "The instrument's page could not be started: nothing serves it yet");
  EXPECT_TRUE(pressed) << "no Try Again button";
  EXPECT_TRUE(hiddenOnceLoaded) << "the page did not load, or the bar stayed";
}

}  // namespace
}  // namespace vornix
