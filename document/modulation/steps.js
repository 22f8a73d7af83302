// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of the modulation loops (the randomizer's transition loop and the
// motion looper's playback): one at each display frame while the page is
// shown. While it is hidden (its window minimized or on another workspace)
// the web view gives no frames at all, so a step then comes from a timer
// instead, and the sound goes on moving as it would.

import { platform } from '../platform.js';
import { state } from '../state.js';

/**
 * Time between two steps while the page is hidden, in ms: the rate the
 * window's frames come at on a machine without a GPU. Each step reads the
 * clock, so the sound follows the same course at any rate.
 */
export const HIDDEN_STEP_MS = 33;

function armTimer(step) {
  if (step.timer === null) step.timer = platform.setTimeout(() => step.run(platform.now()), HIDDEN_STEP_MS);
}

function watchVisibility() {
  if (state.stepsWatched) return;
  state.stepsWatched = true;
  platform.onVisibilityChange(() => {
    if (!platform.isHidden()) return;
    // The frames asked for will not come while hidden.
    for (const step of state.stepsWaiting) armTimer(step);
  });
}

/**
 * Runs `callback(time)` once, at the next display frame, or after
 * HIDDEN_STEP_MS while the page is hidden, whichever comes first.
 */
export function requestStep(callback) {
  watchVisibility();
  const step = {
    timer: null,
    run: (time) => {
      if (!state.stepsWaiting.delete(step)) return;
      if (step.timer !== null) platform.clearTimeout(step.timer);
      callback(time);
    },
  };
  state.stepsWaiting.add(step);
  platform.requestFrame(step.run);
  if (platform.isHidden()) armTimer(step);
}
