// The live reverb: the segmented convolution against one plain convolver, its
// preparation in slices, and what a size change does to the sound.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { OfflineAudioContext } from 'node-web-audio-api';
import { fakeEnvironment } from './fake-env.js';
import { platform, setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import {
  GENERATE_CHUNK, MAX_RINGING, SWITCH_LEAD, SWITCH_SECONDS, createReverb, generateReverbImpulse, segmentFrames,
} from '../../document/engine/reverb.js';

// ---- helpers --------------------------------------------------------------

/** A small seeded generator, so impulses are noise but runs repeat. */
function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A fake page whose audio context is an offline one, not rendered yet. The
 * context the page sees reports the time `page.time` says, so that changes
 * made "later" are scheduled at their moment before the timeline renders.
 * Zero-delay tasks (the reverb's slices) wait in `page.slices` for the test to
 * run them; timers with a delay fire on the fake clock (`page.env.advance`).
 * The page counts the convolvers it creates and those disconnected since, and
 * the random numbers drawn.
 */
function page({ rate = 44100, seconds = 1, seed = 1 } = {}) {
  const env = fakeEnvironment();
  const ctx = new OfflineAudioContext(2, Math.round(rate * seconds), rate);
  const view = { env, ctx, time: 0, convolvers: [], draws: 0 };
  const random = seededRandom(seed);
  const queue = new Map();
  let nextSlice = 0;
  const { setTimeout: timer, clearTimeout: clear } = platform;
  setPlatform({
    random: () => {
      view.draws += 1;
      return random();
    },
    setTimeout: (callback, ms) => {
      if (ms > 0) return timer(callback, ms);
      const id = `slice ${nextSlice++}`;
      queue.set(id, callback);
      return id;
    },
    clearTimeout: (id) => {
      if (!queue.delete(id)) clear(id);
    },
  });
  view.slices = {
    get pending() { return queue.size; },
    /** Runs the next slice; returns what it did. */
    runOne() {
      const [id, callback] = queue.entries().next().value;
      queue.delete(id);
      const before = { convolvers: view.convolvers.length, draws: view.draws };
      callback();
      return { convolvers: view.convolvers.length - before.convolvers, draws: view.draws - before.draws };
    },
    /** Runs slices until none is left; returns how many ran. */
    runAll() {
      let count = 0;
      for (; queue.size > 0; count += 1) this.runOne();
      return count;
    },
  };
  platform.audioContext = new Proxy(ctx, {
    get(target, key) {
      if (key === 'currentTime') return view.time;
      if (key === 'createConvolver') {
        return () => {
          const node = target.createConvolver();
          const disconnect = node.disconnect.bind(node);
          node.disconnect = (...args) => {
            node.released = true;
            return disconnect(...args);
          };
          view.convolvers.push(node);
          return node;
        };
      }
      const value = Reflect.get(target, key, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
  view.live = () => view.convolvers.filter((node) => !node.released).length;
  return view;
}

/** A reverb of the page's context, into its destination. */
function reverbOf(view) {
  const reverb = createReverb(platform.audioContext);
  reverb.connect(view.ctx.destination);
  return reverb;
}

const segmentsOf = (size, rate) => Math.ceil(Math.floor(rate * size) / segmentFrames(rate));

function worstDifference(a, b) {
  let worst = 0;
  let at = 0;
  for (let i = 0; i < a.length; i++) {
    const d = Math.abs(a[i] - b[i]);
    if (d > worst) [worst, at] = [d, i];
  }
  return { worst, at };
}

const peak = (samples) => samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

/** A mono test signal: a click, a sine burst, a lower sine, then silence (the tails). */
function probeSignal(ctx, from) {
  const { sampleRate: rate, length } = ctx;
  const buffer = ctx.createBuffer(1, length, rate);
  const data = buffer.getChannelData(0);
  const start = Math.round(from * rate);
  data[start] = 1;
  for (let i = start + 100; i < start + 0.3 * rate; i++) data[i] = 0.8 * Math.sin((2 * Math.PI * 440 * i) / rate);
  for (let i = start + 0.3 * rate; i < start + 0.5 * rate; i++) data[i] = 0.5 * Math.sin((2 * Math.PI * 97 * i) / rate);
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.start(0);
  return source;
}

// ---- the convolution -------------------------------------------------------

test('the segmented reverb sounds as one normalizing convolver holding the whole impulse', async () => {
  // Sizes that end inside a segment and on a segment's end, at rates with a
  // quarter-second segment and at one with a half-second segment.
  for (const [rate, size] of [[44100, 0.7], [48000, 2], [22050, 1.3]]) {
    const seconds = size + 0.8;
    const renders = [];
    for (const kind of ['segmented', 'plain']) {
      const view = page({ rate, seconds, seed: 3 });
      const reverb = reverbOf(view);
      reverb.update(size, true);
      view.slices.runAll();
      const { impulse } = reverb.sounding();
      // The signal starts once the switch ramp is over.
      const source = probeSignal(view.ctx, SWITCH_LEAD + SWITCH_SECONDS);
      if (kind === 'segmented') {
        source.connect(reverb.input);
      } else {
        reverb.disconnect();
        const plain = view.ctx.createConvolver();
        plain.buffer = impulse;
        source.connect(plain);
        plain.connect(view.ctx.destination);
      }
      renders.push(await view.ctx.startRendering());
    }
    const [segmented, plain] = renders;
    for (const channel of [0, 1]) {
      const expected = plain.getChannelData(channel);
      const { worst, at } = worstDifference(segmented.getChannelData(channel), expected);
      assert.ok(peak(expected) > 0.05, `${size} s at ${rate} Hz: the reference is not silent`);
      assert.ok(worst < 5e-5, `${size} s at ${rate} Hz, channel ${channel}: differs by ${worst} at frame ${at}`);
    }
    assert.ok(worstDifference(plain.getChannelData(0), plain.getChannelData(1)).worst > 0.01, 'left and right differ');
  }
});

// ---- preparing in slices -----------------------------------------------

describe('preparing a size', () => {
  test('runs in slices of one impulse chunk or one segment, and switches only when all are done', () => {
    const rate = 48000;
    const view = page({ rate });
    const reverb = reverbOf(view);
    const sizes = [2, 3];
    for (const size of sizes) {
      const before = reverb.sounding()?.impulse;
      reverb.update(size, true);
      const work = [];
      while (view.slices.pending > 0) {
        work.push(view.slices.runOne());
        if (view.slices.pending > 0) {
          assert.equal(reverb.sounding()?.impulse, before, `${size} s: the old reverb sounds until the last slice`);
        }
      }
      const frames = Math.floor(rate * size);
      assert.ok(work.every((w) => w.convolvers <= 1 && w.draws <= GENERATE_CHUNK), JSON.stringify(work));
      assert.equal(work.reduce((n, w) => n + w.draws, 0), 2 * frames, 'the impulse is drawn once, in chunks');
      assert.equal(work.filter((w) => w.convolvers).length, segmentsOf(size, rate));
      assert.equal(reverb.sounding().impulse, state.reverbCache.get(size));
      assert.equal(state.reverbCache.get(size).length, frames);
    }
  });

  test('a size asked for on its own does nothing until its slices run', () => {
    const view = page();
    const reverb = reverbOf(view);
    for (const size of [1, 2, 3]) reverb.update(size, true);
    assert.deepEqual([view.draws, view.convolvers.length, view.slices.pending], [0, 0, 1]);
  });

  test('sizes asked for meanwhile: the size in preparation is finished, then only the newest is prepared', () => {
    // Sizes heard from the moment a preparation is under way and more are asked for.
    const cases = [
      { sounding: null, underWay: 1, asks: [2, 3, 4], heard: [null, 1, 4] },
      { sounding: 1, underWay: 2, asks: [3], heard: [1, 2, 3] },
      { sounding: 4, underWay: 5, asks: [2, 4], heard: [4] }, // back to the sounding size
    ];
    for (const { sounding, underWay, asks, heard } of cases) {
      const view = page();
      const reverb = reverbOf(view);
      const sizeHeard = () => {
        const now = reverb.sounding()?.impulse;
        return now ? [...state.reverbCache].find(([, impulse]) => impulse === now)[0] : null;
      };
      if (sounding) {
        reverb.update(sounding, true);
        view.slices.runAll();
      }
      reverb.update(underWay, true);
      view.slices.runOne();
      for (const size of asks) reverb.update(size, true);
      const sizesHeard = [sizeHeard()];
      while (view.slices.pending > 0) {
        view.slices.runOne();
        if (sizeHeard() !== sizesHeard.at(-1)) sizesHeard.push(sizeHeard());
      }
      assert.deepEqual(sizesHeard, heard, `${underWay} under way, then ${asks}`);
      assert.equal(state.reverbCache.has(asks.length > 1 ? asks.at(-2) : -1), false, 'sizes passed over are never generated');
    }
  });

  test('switching off drops preparation and every prepared set; nothing more is prepared until it is on again', () => {
    const view = page();
    const reverb = reverbOf(view);
    reverb.update(1, true);
    view.slices.runAll();
    reverb.update(2, true);
    view.slices.runOne();
    view.slices.runOne();
    reverb.update(2, false);
    assert.equal(view.slices.pending, 0);
    assert.equal(reverb.sounding(), null);
    assert.equal(view.live(), 0, 'every convolver is released');
    const drawn = view.draws;
    reverb.update(3, false);
    assert.deepEqual([view.slices.pending, view.draws], [0, drawn]);
    reverb.update(3, true);
    view.slices.runAll();
    assert.equal(reverb.sounding().impulse, state.reverbCache.get(3));
  });
});

// ---- the sound of a switch ---------------------------------------------

describe('a size change', () => {
  test('moves the input over a short ramp, lets the old tail ring out, and does not click', async () => {
    const rate = 44100;
    const seconds = 2.2;
    const switchAt = 1;
    const tone = (ctx) => {
      const osc = ctx.createOscillator();
      osc.frequency.value = 330;
      osc.start(0);
      return osc;
    };

    const view = page({ rate, seconds });
    const reverb = reverbOf(view);
    tone(view.ctx).connect(reverb.input);
    reverb.update(0.5, true);
    view.slices.runAll();
    const first = reverb.sounding().impulse;
    view.time = switchAt;
    reverb.update(1, true);
    view.slices.runAll();
    const second = reverb.sounding().impulse;
    const heard = (await view.ctx.startRendering()).getChannelData(0);

    // The model: the two impulses as plain convolvers, their inputs crossfaded.
    const model = new OfflineAudioContext(2, Math.round(rate * seconds), rate);
    const source = tone(model);
    const gains = [first, second].map((impulse) => {
      const gain = model.createGain();
      const convolver = model.createConvolver();
      convolver.buffer = impulse;
      source.connect(gain).connect(convolver).connect(model.destination);
      return gain.gain;
    });
    const ramp = (param, from, to, at) => {
      param.setValueAtTime(from, at + SWITCH_LEAD);
      param.linearRampToValueAtTime(to, at + SWITCH_LEAD + SWITCH_SECONDS);
    };
    gains[0].setValueAtTime(0, 0);
    gains[1].setValueAtTime(0, 0);
    ramp(gains[0], 0, 1, 0);
    ramp(gains[0], 1, 0, switchAt);
    ramp(gains[1], 0, 1, switchAt);
    const expected = (await model.startRendering()).getChannelData(0);
    const { worst, at } = worstDifference(heard, expected);
    assert.ok(worst < 5e-5, `differs from crossfaded convolvers by ${worst} at ${at / rate} s`);

    // What the player hears: around the switch no step from one sample to the
    // next is larger than the steady sound's before or after it (as a cut
    // would make), and the level does not drop out while one tail gives way
    // to the other. (Each impulse gives the tone a level of its own.)
    const span = (from, to) => heard.subarray(Math.round(from * rate), Math.round(to * rate));
    const largestStep = (samples) => samples.reduce((m, v, i) => (i ? Math.max(m, Math.abs(v - samples[i - 1])) : m), 0);
    const [before, around, after] = [span(0.6, switchAt), span(switchAt, switchAt + 0.1), span(1.5, 2.1)];
    const [stepBefore, stepAround, stepAfter] = [before, around, after].map(largestStep);
    assert.ok(stepAround <= Math.max(stepBefore, stepAfter), `largest step ${stepAround} at the switch; ${stepBefore} before, ${stepAfter} after`);
    const level = (samples) => Math.sqrt(samples.reduce((sum, v) => sum + v * v, 0) / samples.length);
    const dip = Math.min(...[0, 1, 2, 3].map((k) => level(span(switchAt + 0.025 * k, switchAt + 0.025 * (k + 1)))));
    assert.ok(dip > 0.5 * Math.min(level(before), level(after)), `level ${dip} at the switch; ${level(before)} before, ${level(after)} after`);
  });

  test('keeps at most a few old tails ringing, each released once it is over', () => {
    const rate = 44100;
    const view = page({ rate });
    const reverb = reverbOf(view);
    const sizes = [0.5, 0.6, 0.7, 0.8, 0.9, 1];
    for (const size of sizes) {
      reverb.update(size, true);
      view.slices.runAll();
    }
    // The current set and the latest old ones ring; the earlier ones were faded out.
    view.env.advance(1000 * (SWITCH_LEAD + SWITCH_SECONDS) + 1);
    const ringing = sizes.slice(-1 - MAX_RINGING);
    assert.equal(view.live(), ringing.reduce((n, size) => n + segmentsOf(size, rate), 0));
    view.env.advance(1000 * 0.9);
    assert.equal(view.live(), segmentsOf(1, rate), 'after the longest old tail only the current set is left');
  });
});

test('an impulse generated in slices holds the same noise as one generated at once', () => {
  const view = page({ rate: 8000, seed: 9 });
  const reverb = reverbOf(view);
  reverb.update(3, true);
  view.slices.runAll();
  const sliced = reverb.sounding().impulse;
  page({ rate: 8000, seed: 9 });
  const whole = generateReverbImpulse(3);
  assert.notEqual(whole, sliced);
  for (const channel of [0, 1]) assert.deepEqual(sliced.getChannelData(channel), whole.getChannelData(channel));
});
