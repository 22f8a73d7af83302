// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a zita-convolver processor's partition threads are running.
//
// Convproc::start_process creates one thread per partition level and returns
// at once; until a level's thread has begun, that level is computed in the
// caller's thread, and a level that moves from one to the other mid-stream
// loses a partition's output. The library offers no way to wait for its
// threads, so this looks at each level's state, which is private to the
// library's classes: its header is read here with private members visible.
// Only this file does so, and only to read that state.

#define private public
#include <zita-convolver.h>
#undef private

namespace vornix::audio_engine {

bool convolverThreadsRunning(const Convproc& proc) {
  // The first level runs in the caller's thread when its partition is the quantum.
  const uint32_t first = proc._minpart == proc._quantum ? 1 : 0;
  for (uint32_t k = first; k < proc._nlevels; ++k)
    if (proc._convlev[k]->_stat != Convlevel::ST_PROC) return false;
  return true;
}

}  // namespace vornix::audio_engine
