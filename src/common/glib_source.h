#pragma once
// An owned GLib main-loop source id: the source is removed when the holder
// is reset or destroyed, so no callback outlives the object it points at.

#include <glib.h>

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
  }

  // For the source's own callback when it returns G_SOURCE_REMOVE: GLib
  // removes it, so the holder only forgets it.
  void finished() { id_ = 0; }

 private:
  guint id_ = 0;
};

}  // namespace vornix
