// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An owned GLib main-loop source id: the source is removed when the holder
// is reset or destroyed, so no callback outlives the object it points at.

#include <glib.h>

#include <chrono>
#include <functional>
#include <utility>

namespace vornix {

class SourceId {
 public:
  SourceId() = default;
  ~SourceId() { reset(); }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;

  bool active() const { return id_ != 0; }

  // Removes the source held (if any) and holds `id` instead.
  void reset(guint id = 0) {
    if (id_ != 0) g_source_remove(id_);
    id_ = id;
    once_ = nullptr;
  }

  // For the source's own callback when it returns G_SOURCE_REMOVE: GLib
  // removes it, so the holder only forgets it.
  void finished() { id_ = 0; }

  // Replaces the source held by one that calls `run` once, `delay` from now,
  // and is then forgotten, so `active()` is false while `run` runs and `run`
  // may arm this holder again (or destroy it).
  void runOnceAfter(std::chrono::milliseconds delay, std::function<void()> run) {
    reset(g_timeout_add(static_cast<guint>(delay.count()), &SourceId::fire, this));
    once_ = std::move(run);
  }

  // The same, when the main loop is next idle.
  void runOnceWhenIdle(std::function<void()> run) {
    reset(g_idle_add(&SourceId::fire, this));
    once_ = std::move(run);
  }

 private:
  static gboolean fire(gpointer data) {
    auto& self = *static_cast<SourceId*>(data);
    const std::function<void()> run = std::exchange(self.once_, nullptr);
    self.id_ = 0;
    run();
    return G_SOURCE_REMOVE;
  }

  guint id_ = 0;
  std::function<void()> once_;  // what a source armed by runOnce… calls
};

}  // namespace vornix
