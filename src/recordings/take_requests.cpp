// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordings/take_requests.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iostream>
#include <span>
#include <system_error>
#include <utility>

#include "downloads/downloads.h"

namespace vornix {
namespace {

constexpr std::uint32_t kMaxSampleRate = 768000;
constexpr unsigned kMaxChannels = 32;

constexpr std::string_view kEngineWord = " engine";

// The name a take ends under: the body of its finish request is the time
// of its stop in milliseconds since 1970 (the host builds the name from it),
// or empty for now; any other body is taken as the name wanted.
std::string finishName(std::string_view body, std::chrono::system_clock::time_point now) {
  if (body.empty()) return takeFileName(now);
  std::int64_t ms = 0;
  const char* end = body.data() + body.size();
  const auto [next, error] = std::from_chars(body.data(), end, ms);
  // Up to the year 9999: the clock's nanoseconds hold it, and the name's
  // four-digit year.
  constexpr std::int64_t kLatest = 253402300799999;
  if (error == std::errc() && next == end && ms >= 0 && ms <= kLatest)
    return takeFileName(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
  return std::string(body);
}

// Reads "<rate> <channels>", and " engine" after them; false unless both
// numbers are in range.
bool readFormat(std::string_view body, std::uint32_t& rate, unsigned& channels, bool& engine) {
  engine = body.ends_with(kEngineWord);
  if (engine) body.remove_suffix(kEngineWord.size());
  const char* end = body.data() + body.size();
  auto [next, error] = std::from_chars(body.data(), end, rate);
  if (error != std::errc() || next == end || *next != ' ') return false;
  auto [last, error2] = std::from_chars(next + 1, end, channels);
  return error2 == std::errc() && last == end && rate >= 1 && rate <= kMaxSampleRate &&
         channels >= 1 && channels <= kMaxChannels;
}

}  // namespace

std::string takeFileName(std::chrono::system_clock::time_point when) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, "-%03dZ", static_cast<int>(ms % 1000));
  return std::string(kTakeNamePrefix) + stamp + millis + ".wav";
}

std::vector<std::filesystem::path> takePlaces(const char* configured,
                                              const std::filesystem::path& home) {
  const auto normal = [](const std::filesystem::path& path) {
    const auto plain = path.lexically_normal();
    return plain.has_filename() ? plain : plain.parent_path();
  };
  const std::filesystem::path downloads = normal(home / "Downloads");
  std::vector<std::filesystem::path> places;
  if (configured != nullptr && *configured != '\0' && normal(configured) != normal(home))
    places.push_back(normal(configured));
  for (const auto& place : {downloads, normal(home)})
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  return places;
}

std::vector<std::filesystem::path> takePlaces() {
  return takePlaces(desktopDownloadSetting(), g_get_home_dir());
}

TakeRequests::TakeRequests(std::function<std::vector<std::filesystem::path>()> places)
    : places_(std::move(places)) {}

void TakeRequests::tellWith(std::function<void(const std::string&)> tell) {
  tell_ = std::move(tell);
  if (!tell_) return;
  for (const auto& text : std::exchange(untold_, {})) tell_(text);
}

void TakeRequests::tell(const std::string& text) {
  std::cerr << "vornix: " << text << "\n";
  if (tell_)
    tell_(text);
  else
    untold_.push_back(text);
}

void TakeRequests::finishLeftovers() {
  for (const auto& place : places_()) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(place, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      if (!name.starts_with(kTakeNamePrefix) || !name.ends_with(".wav.part")) continue;
      std::string problem;
      if (const auto kept = TakeFile::finishLeftover(entry->path(), &problem)) {
        tell("A recording an earlier run could not finish was kept as " + kept->string() + ".");
      } else if (!problem.empty()) {
        tell("A recording an earlier run could not finish is left as " + entry->path().string() +
             ": " + problem + ".");
      }
    }
  }
}

void TakeRequests::feedWith(EngineFeed feed) {
  feed_ = std::move(feed);
  if (!feed_.flush) engineFed_.clear();  // no more frames come
}

std::vector<TakeRequests::Refusal> TakeRequests::feedEngine(std::span<const std::uint8_t> bytes) {
  std::vector<Refusal> refused;
  for (auto it = engineFed_.begin(); it != engineFed_.end();) {
    std::string problem;
    if (open_.at(it->first).append(bytes, &problem)) {
      ++it;
      continue;
    }
    refused.push_back({it->first, problem});
    it = engineFed_.erase(it);
  }
  return refused;
}

void TakeRequests::engineRateIs(std::uint32_t rate) {
  std::erase_if(engineFed_, [rate](const auto& take) { return take.second != rate; });
}

std::filesystem::path TakeRequests::finish(const std::string& id, std::string_view name) {
  // The engine's frames up to now belong to the take.
  if (engineFed_.contains(id) && feed_.flush) feed_.flush();
  engineFed_.erase(id);
  engineTakes_.erase(id);
  TakeFile& file = open_.at(id);
  const auto done = file.finish(name, places_());
  std::string detour = done.detour;
  if (const auto why = startedElsewhere_.find(id); why != startedElsewhere_.end()) {
    if (detour.empty()) detour = why->second;
    startedElsewhere_.erase(why);
  }
  if (done.lost) {
    tell("The recording could not be kept: " + detour + ", and no other folder took it.");
  } else if (!detour.empty()) {
    tell("The recording was kept as " + done.path.string() + " (" + detour + ").");
  }
  return done.path;
}

Response TakeRequests::answer(const OriginRequest& request,
                              std::chrono::system_clock::time_point now) {
  std::string_view path = request.path;
  if (!path.starts_with(kTakesPrefix)) return textResponse(404, "unknown request");
  if (request.method != "POST") return textResponse(405, "method not allowed");
  path.remove_prefix(kTakesPrefix.size());

  if (path == "start") {
    std::uint32_t rate = 0;
    unsigned channels = 0;
    bool engine = false;
    if (!readFormat(request.body, rate, channels, engine))
      return textResponse(400, "bad take format");
    if (engine) {
      // The takes fed already get what was rendered so far; the new one
      // starts with what comes next, in the engine's own format.
      rate = feed_.flush ? feed_.flush() : 0;
      if (rate == 0) return textResponse(409, "the host's sound engine does not play");
      channels = 2;
    }
    // The first place that takes the file; the download folder is made
    // again when it went.
    std::string problem;
    std::optional<TakeFile> file;
    const auto places = places_();
    for (std::size_t i = 0; i < places.size() && !file; ++i) {
      std::error_code ignored;
      if (i == 0) std::filesystem::create_directories(places[i], ignored);
      std::string refused;
      file = TakeFile::create(places[i], takeFileName(now), rate,
                              static_cast<std::uint16_t>(channels), &refused);
      if (problem.empty()) problem = refused;
    }
    if (!file) return textResponse(500, problem);
    const std::string id = std::to_string(++lastId_);
    // Not where the player looks first: told at its end.
    if (file->path().parent_path() != places.front()) startedElsewhere_.emplace(id, problem);
    open_.emplace(id, std::move(*file));
    if (engine) {
      engineFed_.emplace(id, rate);
      engineTakes_.insert(id);
    }
    return textResponse(200, id);
  }

  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return textResponse(404, "unknown request");
  const auto take = open_.find(std::string(path.substr(0, slash)));
  if (take == open_.end()) return textResponse(404, "no such take");
  const std::string_view action = path.substr(slash + 1);

  if (action == "append") {
    if (engineTakes_.contains(take->first))
      return textResponse(409, "the host records this take from its engine");
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size());
    if (bytes.size() % take->second.frameBytes() != 0) {
      return textResponse(400, "not whole frames");
    }
    std::string problem;
    if (!take->second.append(bytes, &problem)) return textResponse(507, problem);
    return textResponse(200, std::to_string(take->second.frames()));
  }
  if (action == "finish") {
    const std::string name = finishName(request.body, now);
    const auto kept = finish(take->first, name);
    open_.erase(take);
    return textResponse(200, kept.string());
  }
  return textResponse(404, "unknown request");
}

std::vector<std::filesystem::path> TakeRequests::endAll(std::chrono::system_clock::time_point now) {
  std::vector<std::filesystem::path> kept;
  if (!engineFed_.empty() && feed_.flush) feed_.flush();
  engineFed_.clear();
  for (auto& [id, file] : open_) kept.push_back(finish(id, takeFileName(now)));
  open_.clear();
  return kept;
}

}  // namespace vornix
