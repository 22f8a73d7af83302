// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/audio_output.h"

#include <iostream>

#include "audio/audio_report.h"
#include "common/gobject_ptr.h"
#include "presets/atomic_file.h"

namespace vornix {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = g_getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The result points into the given string, so that string must outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The remembered latency's text, if a regular file holds it (read without
// waiting: a FIFO there must not hold up the start).
std::optional<std::string> readRemembered(const std::string& path) {
  constexpr std::size_t kLimit = 4 * 1024;
  ReadOutcome file = readSmallFile(path, kLimit);
  if (file.kind == ReadOutcome::Kind::kRead) return std::move(file.text);
  if (file.kind == ReadOutcome::Kind::kFailed) {
    std::cerr << "vornix: " << path << " is not read: " << file.error << "\n";
  }
  return std::nullopt;
}

// The directory holding the audio extension, if it is where a build or an
// install puts it.
std::optional<std::string> findExtensionDirectory() {
  const GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
  if (!executable) return std::nullopt;
  const GCharPtr base(g_path_get_dirname(executable.get()));
  // The build location is tried first, so it wins when both hold the file.
  for (const char* relative : {kAudioExtensionBuildDir, kAudioExtensionInstallDir}) {
    const GCharPtr directory(g_build_filename(base.get(), relative, nullptr));
    const GCharPtr file(g_build_filename(directory.get(), kAudioExtensionFile, nullptr));
    if (g_file_test(file.get(), G_FILE_TEST_IS_REGULAR)) {
      const GCharPtr canonical(g_canonicalize_filename(directory.get(), nullptr));
      return std::string(canonical.get());
    }
  }
  return std::nullopt;
}

}  // namespace

AudioSettings AudioSettings::fromEnvironment() {
  const GCharPtr state(
      g_build_filename(g_get_user_state_dir(), "vornix", "audio-latency", nullptr));
  return {environment("VORNIX_LATENCY_MS"), environment("PULSE_LATENCY_MSEC"), state.get(),
          findExtensionDirectory()};
}

LatencyKeeper::LatencyKeeper(const AudioSettings& settings) : stateFile_(settings.stateFile) {
  const auto remembered = readRemembered(stateFile_);
  choice_ = audio::chooseLatency(view(settings.vornixLatency), view(settings.pulseLatency),
                                 view(remembered));
  if (!choice_.rejected.empty()) {
    std::cerr << "vornix: " << choice_.rejected << " holds no latency from " << audio::kMinLatencyMs
              << " to " << audio::kMaxLatencyMs << " ms; it is not used\n";
  }
}

// A fresh governor goes with each start because a web process counts its playing time and
// underruns from zero. With a user's setting none is made, so reports change nothing. A choice of
// 10 ms gives a 10000 µs buffer and a 2500 µs period.
audio::SinkTiming LatencyKeeper::startWebProcess() {
  running_ = choice_.ms;
  if (choice_.adaptive()) governor_.emplace(running_);
  return audio::sinkTimingFor(running_);
}

bool LatencyKeeper::receive(std::string_view name, GVariant* parameters) {
  if (name != audio::kReportMessage) return false;
  const auto report = audio::reportFromVariant(parameters);
  if (report && governor_) {
    if (const auto next = governor_->onReport(*report)) learn(*next, *report);
  }
  // The message counts as handled even when its report is unreadable or no governor wants it.
  return true;
}

// Only choice_ changes here; running_ still names the buffer the reports were about. If the file
// can't be written, the new length still holds for later starts of this run.
void LatencyKeeper::learn(int ms, const audio::StreamReport& report) {
  choice_.ms = ms;
  choice_.source = audio::LatencySource::Remembered;
  const GCharPtr directory(g_path_get_dirname(stateFile_.c_str()));
  const auto text = audio::formatRemembered(ms);
  if (g_mkdir_with_parents(directory.get(), 0700) != 0 ||
      !g_file_set_contents(stateFile_.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                           nullptr)) {
    std::cerr << "vornix: cannot keep the audio latency in " << stateFile_ << "\n";
  }
  // The governor never returns the current length: 20 ms becomes 40 after pile-ups or 10 after a
  // clean run.
  if (ms > running_) {
    std::cerr << "vornix: the sound server reported " << report.underruns << " underruns with a "
              << running_ << " ms buffer; later audio starts ask for " << ms << " ms\n";
  } else {
    std::cerr << "vornix: " << report.playingMs / 60'000
              << " minutes of sound without an underrun with a " << running_
              << " ms buffer; later audio starts ask for " << ms << " ms\n";
  }
}

AudioOutput::AudioOutput(WebKitWebContext* web, const AudioSettings& settings)
    : web_(web), keeper_(settings) {
  if (!settings.extensionDirectory) {
    std::cerr << "vornix: " << kAudioExtensionFile
              << " not found; the sound keeps the web view's own 100 ms buffer\n";
    // Both handler ids stay zero here, so the destructor has nothing to disconnect.
    return;
  }
  webkit_web_context_set_web_extensions_directory(web_, settings.extensionDirectory->c_str());
  initializeHandler_ = g_signal_connect(web_, "initialize-web-extensions",
                                        G_CALLBACK(&AudioOutput::initializeExtensions), this);
  messageHandler_ = g_signal_connect(web_, "user-message-received",
                                     G_CALLBACK(&AudioOutput::messageReceived), this);
}

AudioOutput::~AudioOutput() {
  // The handlers hold a bare pointer to this object, and the context may outlive it.
  if (initializeHandler_) g_signal_handler_disconnect(web_, initializeHandler_);
  if (messageHandler_) g_signal_handler_disconnect(web_, messageHandler_);
}

// Emitted before each new web process starts.
void AudioOutput::initializeExtensions(WebKitWebContext* web, gpointer data) {
  auto& self = *static_cast<AudioOutput*>(data);
  webkit_web_context_set_web_extensions_initialization_user_data(
      web, audio::timingToVariant(self.keeper_.startWebProcess()));
}

gboolean AudioOutput::messageReceived(WebKitWebContext*, WebKitUserMessage* message,
                                      gpointer data) {
  auto& self = *static_cast<AudioOutput*>(data);
  return self.keeper_.receive(webkit_user_message_get_name(message),
                              webkit_user_message_get_parameters(message));
}

}  // namespace vornix
