// SPDX-License-Identifier: GPL-3.0-or-later
// A one-minute soak of the page under everything at once (see bench/soak.mjs,
// which runs the same for ten minutes): 1 kHz MIDI control changes, 60 Hz
// motion events with freeze triggers, the randomizer at 20 ms in both modes
// with reverb included, the looper playing, and seeded random clicks on every
// button and select.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';
import { runSoak, heapGrowthMb, describe } from '../../bench/soak.mjs';
import { NODES_PER_SET } from '../../document/engine/reverb.js';
import { TAIL_LEVELS } from '../../document/engine/reverb_tail.js';

/** Nodes of one voice graph: osc, LFO, two modulation gains, filter, distortion, analyser, reverb input, wet, dry and output gains. */
const GRAPH_NODES = 11;

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

test('a minute of live play leaves no error, no leak and no doubled loop', async () => {
  const result = await runSoak(session, { durationMs: 60_000, seed: 7, warmUpMs: 15_000, sampleEveryMs: 5_000 });
  const figures = describe(result).join('\n');
  console.log(figures);
  const { during, after: settled } = result;

  assert.deepEqual(result.errors, [], 'uncaught or console errors');
  // The load really arrived.
  assert.ok(during.counts.midi > 0 && during.counts.motion > 0 && during.counts.clicks > 0, figures);

  // Memory: the heap after collection stays flat once the caches are full,
  // and once the voice is at rest and the released graphs' reverb tails are
  // over, the audio nodes come back to the current graph with the one set its
  // reverb sounds (gate, head convolver, a worklet per tail level, scale),
  // the capture tap's worklet, at most a freeze loop's buffer source, and at
  // most the graph a freeze cut off (kept until the next unfreeze, also
  // across an oscillator stop; its reverb is released). No set is in
  // preparation or ringing out then, so one head convolver at most.
  assert.ok(result.heap.length >= 6, 'heap samples');
  assert.ok(heapGrowthMb(result.heap) < 2, `heap growth\n${figures}`);
  const live = JSON.stringify(settled.live);
  assert.ok(settled.liveTotal <= 2 * GRAPH_NODES + NODES_PER_SET + 2, `live audio nodes ${live}`);
  for (const [kind, most] of [['Convolver', 1], ['AudioWorklet', TAIL_LEVELS.length + 1]]) {
    assert.ok((settled.live[kind] ?? 0) <= most, `live ${kind} nodes ${live}`);
  }

  // Loops: never two requests of one loop for the same frame, never two freeze loops.
  assert.equal(during.maxPendingPerLoop, 1, 'frame requests of one loop pending at once');
  // (Transition, playback, background, and the apply of incoming MIDI.)
  assert.ok(during.maxDistinctLoops <= 4, 'kinds of frame loop at once');
  assert.ok(during.maxLoopingSources <= 1, 'looping buffer sources playing at once');
});
