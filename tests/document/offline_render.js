// SPDX-License-Identifier: GPL-3.0-or-later
// Offline rendering for the document's sound tests: contexts that the page
// code plays into and the test renders afterwards, the clock the page sees,
// seeded noise, and sample comparisons.

import { after } from 'node:test';
import { OfflineAudioContext } from 'node-web-audio-api';
import { REAL_CONTEXT } from './worklet_shim.js';

export { OfflineAudioContext };

// Contexts not rendered yet. A context whose audio worklet was used keeps the
// process alive until it has rendered, so every context renders once, at the
// end of the file if its test did not render it.
const unrendered = new Set();
after(async () => {
  for (const ctx of unrendered) await ctx.startRendering();
});

/** A new offline context of `frames` frames, rendered by `render` or at the end of the file. */
export function offlineContext(channels, frames, rate) {
  const ctx = new OfflineAudioContext(channels, frames, rate);
  unrendered.add(ctx);
  return ctx;
}

/** Renders `ctx` (once); resolves to its buffer. */
export function render(ctx) {
  unrendered.delete(ctx);
  return ctx.startRendering();
}

/** Renders `ctx` and gives its first channel. */
export async function renderChannel(ctx) {
  return (await render(ctx)).getChannelData(0);
}

/**
 * The platform's `createOfflineContext` for Node: the audio library's own
 * contexts, which the code under test renders itself.
 */
export const createOfflineContext = (channels, frames, rate) => new OfflineAudioContext(channels, frames, rate);

/**
 * `ctx` as the page sees it (for `platform.audioContext`): its `currentTime`
 * is `clock.time` while that is not null, so that calls at later moments are
 * scheduled before the whole timeline renders at once. `members` replaces
 * members by name; REAL_CONTEXT gives the context behind the view.
 */
export function pageContext(ctx, clock, members = {}) {
  return new Proxy(ctx, {
    get(target, key) {
      if (key === REAL_CONTEXT) return target;
      if (Object.hasOwn(members, key)) return members[key];
      if (key === 'currentTime' && clock.time !== null) return clock.time;
      const value = Reflect.get(target, key, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
}

/** A small seeded generator, so impulses are noise but runs repeat. */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The largest difference between two signals and the first frame where it occurs. */
export function worstDifference(a, b) {
  let worst = 0;
  let at = 0;
  for (let i = 0; i < a.length; i++) {
    const d = Math.abs(a[i] - b[i]);
    if (d > worst) [worst, at] = [d, i];
  }
  return { worst, at };
}

/** The largest magnitude in `samples`. */
export const peak = (samples) => samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
