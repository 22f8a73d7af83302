// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordings/take_requests.h"

#include <charconv>
#include <ctime>
#include <span>

namespace vornix {
namespace {

constexpr std::uint32_t kMaxSampleRate = 768000;
constexpr unsigned kMaxChannels = 32;

// Reads "<rate> <channels>"; false unless both are in range.
bool readFormat(std::string_view body, std::uint32_t& rate, unsigned& channels) {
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
  return std::string("Quenmar_recording_") + stamp + millis + ".wav";
}

TakeRequests::TakeRequests(std::function<std::filesystem::path()> directory)
    : directory_(std::move(directory)) {}

Response TakeRequests::answer(const OriginRequest& request,
                              std::chrono::system_clock::time_point now) {
  std::string_view path = request.path;
  if (!path.starts_with(kTakesPrefix)) return textResponse(404, "unknown request");
  if (request.method != "POST") return textResponse(405, "method not allowed");
  path.remove_prefix(kTakesPrefix.size());

  if (path == "start") {
    std::uint32_t rate = 0;
    unsigned channels = 0;
    if (!readFormat(request.body, rate, channels)) return textResponse(400, "bad take format");
    std::string problem;
    auto file = TakeFile::create(directory_(), takeFileName(now), rate,
                                 static_cast<std::uint16_t>(channels), &problem);
    if (!file) return textResponse(500, problem);
    const std::string id = std::to_string(++lastId_);
    open_.emplace(id, std::move(*file));
    return textResponse(200, id);
  }

  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return textResponse(404, "unknown request");
  const auto take = open_.find(std::string(path.substr(0, slash)));
  if (take == open_.end()) return textResponse(404, "no such take");
  const std::string_view action = path.substr(slash + 1);

  if (action == "append") {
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
    const std::string name = request.body.empty() ? takeFileName(now) : std::string(request.body);
    const auto kept = take->second.finish(name);
    open_.erase(take);
    return textResponse(200, kept.string());
  }
  return textResponse(404, "unknown request");
}

std::vector<std::filesystem::path> TakeRequests::endAll(std::chrono::system_clock::time_point now) {
  std::vector<std::filesystem::path> kept;
  for (auto& [id, file] : open_) kept.push_back(file.finish(takeFileName(now)));
  open_.clear();
  return kept;
}

}  // namespace vornix
