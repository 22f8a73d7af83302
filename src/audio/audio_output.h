// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's side of the audio output: chooses the buffer each web process
// asks the sound server for, hands it to the audio extension of that web
// process, and learns from the extension's reports whether later audio starts
// need a longer buffer or may take a shorter one (see audio_latency.h).
//
//   VORNIX_LATENCY_MS=<2..1000>   the buffer in milliseconds, kept as given;
//                                 PULSE_LATENCY_MSEC is taken the same way
//                                 when VORNIX_LATENCY_MS is unset.
// Otherwise the latency starts at 10 ms and what a run learns is kept in
// $XDG_STATE_HOME/vornix/audio-latency for the next one.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_latency.h"

namespace vornix {

// Where the audio extension is looked for, relative to the executable's
// directory: next to it in a build tree, and where an install puts it.
inline constexpr char kAudioExtensionBuildDir[] = "web-extension";
#ifdef VORNIX_AUDIO_EXTENSION_INSTALL_DIR
inline constexpr char kAudioExtensionInstallDir[] = VORNIX_AUDIO_EXTENSION_INSTALL_DIR;
#else
inline constexpr char kAudioExtensionInstallDir[] = "../lib/vornix/web-extension";
#endif
inline constexpr char kAudioExtensionFile[] = "libvornix-audio.so";

// What the audio output starts from.
struct AudioSettings {
  std::optional<std::string> vornixLatency;       // VORNIX_LATENCY_MS
  std::optional<std::string> pulseLatency;        // PULSE_LATENCY_MSEC
  std::string stateFile;                          // where the learned latency is kept
  std::optional<std::string> extensionDirectory;  // holding kAudioExtensionFile

  // The process's environment, the user's state directory, and the extension
  // where a build or an install puts it, relative to the executable.
  static AudioSettings fromEnvironment();
};

// The choice and what changes it, apart from WebKit.
class LatencyKeeper {
 public:
  // Reads the remembered choice; names a user setting that holds no latency
  // on standard error.
  explicit LatencyKeeper(const AudioSettings& settings);

  // The latency the next web process asks for.
  const audio::LatencyChoice& choice() const { return choice_; }

  // A new web process is about to start: the timing its sink gets. Its
  // reports are judged against it from now on.
  audio::SinkTiming startWebProcess();

  // A message from the web process; false when it is not the audio report.
  // When the report changes the choice, the new one is kept in the state
  // file and named on standard error.
  bool receive(std::string_view name, GVariant* parameters);

 private:
  void learn(int ms, const audio::StreamReport& report);

  std::string stateFile_;
  audio::LatencyChoice choice_;
  std::optional<audio::LatencyGovernor> governor_;
  int running_ = 0;  // the latency the current web process started with
};

// Binds the keeper to a web context: sets where WebKit finds the extension,
// hands each new web process its timing and takes the reports.
class AudioOutput {
 public:
  // Must come before the first web process starts; `web` must outlive this.
  AudioOutput(WebKitWebContext* web, const AudioSettings& settings);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

 private:
  static void initializeExtensions(WebKitWebContext* web, gpointer data);
  static gboolean messageReceived(WebKitWebContext*, WebKitUserMessage* message, gpointer data);

  WebKitWebContext* web_;
  LatencyKeeper keeper_;
  gulong initializeHandler_ = 0;
  gulong messageHandler_ = 0;
};

}  // namespace vornix
