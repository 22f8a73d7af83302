// SPDX-License-Identifier: GPL-3.0-or-later
// What the modulation sources cost per call in Node, without an audio graph:
// attractor steps, a retarget in each mode, one transition-loop step and one
// playback step (each including `updateParams` on the fake page). Prints
// figures; never fails on a time. The figures depend on the machine's load.
//
//   node bench/modulation.mjs

import { fakeEnvironment } from '../tests/document/fake_env.js';
import { platform } from '../document/platform.js';
import { state } from '../document/state.js';
import { attractorStep } from '../document/modulation/attractors.js';
import {
  registerRandomizerHandlers, setTargetParams, smoothTransition,
} from '../document/modulation/randomizer.js';
import { registerLooperHandlers, updatePlaybackParams } from '../document/modulation/looper.js';

// `body(i)` gets a call number that only grows, warm-up included, so that
// clock-driven steps see a monotonic clock.
function measure(label, runs, body) {
  const warmUp = Math.min(runs, 1000);
  for (let i = 0; i < warmUp; i += 1) body(i);
  const start = performance.now();
  for (let i = warmUp; i < warmUp + runs; i += 1) body(i);
  const ms = performance.now() - start;
  console.log(`${label.padEnd(40)} ${((ms * 1000) / runs).toFixed(3).padStart(10)} µs/call  (${runs} calls)`);
}

for (const system of ['lorenz', 'rossler', 'chua']) {
  let p = { x: 0.1, y: 0.1, z: 0.1 };
  measure(`attractor step (${system})`, 2_000_000, () => { p = attractorStep(system, p); });
}

function page() {
  const env = fakeEnvironment();
  platform.random = Math.random;
  platform.requestFrame = () => {}; // steps are called by hand below
  env.byId('attractorSelect').value = 'lorenz';
  registerRandomizerHandlers();
  registerLooperHandlers();
  return env;
}

let env = page();
measure('retarget, random mode', 100_000, () => setTargetParams());
state.isGradualMode = true;
measure('retarget, gradual mode', 100_000, () => setTargetParams());

env = page();
env.byId('randomInterval').value = '5';
state.isRandomizing = true;
setTargetParams();
measure('transition step (8 sliders + updateParams)', 50_000, (i) => {
  env.now = i * 16.7;
  if (state.transitionProgress > 0.9) setTargetParams();
  smoothTransition();
});

env = page();
state.playbackBuffer = Array.from({ length: 80 }, (_, k) => ({
  freq: 200 + k, modDepth: 10 * k, lfoRate: k % 20, lfoAmp: k / 80, filterCutoff: 500 + k,
  distortion: k / 100, reverbFeedback: k / 100, reverbSize: 0.5 + k / 20,
}));
state.isPlayingBack = true;
env.byId('recordDuration').value = '4';
measure('playback step (80 snapshots)', 50_000, (i) => {
  env.now = i * 16.7;
  updatePlaybackParams();
});
