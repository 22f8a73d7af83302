// SPDX-License-Identifier: GPL-3.0-or-later
#include <malloc.h>

#include "app/run.h"

int main(int argc, char** argv) {
  // Two malloc arenas for the whole program: glibc gives every thread that
  // allocates an arena of its own (up to eight per core), and what it frees
  // stays there; the sound engine's convolvers start and end partition
  // threads as the reverb changes, which left tens of arenas holding freed
  // memory. None of the program's threads allocates on a hot path.
  mallopt(M_ARENA_MAX, 2);
  return vornix::run(argc, argv);
}
