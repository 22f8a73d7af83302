// SPDX-License-Identifier: GPL-3.0-or-later
// The live reverb: head convolver and worklet tail against one plain
// convolver, its preparation in slices, and what a size change does to the
// sound.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { withWorklet } from './worklet_shim.js';
import {
  OfflineAudioContext, offlineContext, pageContext, peak, render, seededRandom, worstDifference,
} from './offline_render.js';
import { fakeEnvironment } from './fake_env.js';
import { platform, setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import {
  FADE_SECONDS, GENERATE_CHUNK, HEAD_FRAMES, MAX_RINGING, SWITCH_LEAD, SWITCH_SECONDS, createReverb,
  generateReverbImpulse,
} from '../../document/engine/reverb.js';
import { TAIL_LEVELS, defineReverbTailProcessor, tailLevels, tailSpectra } from '../../document/engine/reverb_tail.js';
import { defineFft } from '../../document/engine/fft.js';

// ---- helpers --------------------------------------------------------------

/**
 * A fake page whose audio context is an offline one, not rendered yet. The
 * context the page sees reports the time `page.time` says, so that changes
 * made "later" are scheduled at their moment before the timeline renders.
 * Zero-delay tasks (the reverb's slices) wait in `page.slices` for the test to
 * run them; timers with a delay fire on the fake clock (`page.env.advance`).
 * The page counts the convolvers it creates and those disconnected since, and
 * the random numbers drawn.
 */
function page({ rate = 44100, seconds = 0.05, seed = 1 } = {}) {
  const env = fakeEnvironment();
  const ctx = offlineContext(2, Math.round(rate * seconds), rate);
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
    /**
     * Runs slices until `reverb` prepares nothing more, waiting whenever the
     * preparation waits for the audio thread. Returns what each slice did.
     */
    async finish(reverb) {
      const work = [];
      while (reverb.isPreparing()) {
        if (queue.size > 0) work.push(this.runOne());
        else await new Promise((done) => setTimeout(done, 1));
      }
      return work;
    },
  };
  platform.audioContext = pageContext(ctx, view, {
    createConvolver: () => {
      const node = ctx.createConvolver();
      const disconnect = node.disconnect.bind(node);
      node.disconnect = (...args) => {
        if (args.length === 0) node.released = true;
        return disconnect(...args);
      };
      view.convolvers.push(node);
      return node;
    },
  });
  view.live = () => view.convolvers.filter((node) => !node.released).length;
  view.render = () => render(ctx);
  return view;
}

/** A reverb of the page's context, into its destination. */
function reverbOf(view) {
  const reverb = createReverb(platform.audioContext);
  reverb.connect(view.ctx.destination);
  return reverb;
}

/**
 * A mono test signal from `from` seconds: a click, a sine burst, a lower sine,
 * then silence longer than the tail, then a burst again.
 */
function probeSignal(ctx, from) {
  const { sampleRate: rate, length } = ctx;
  const buffer = ctx.createBuffer(1, length, rate);
  const data = buffer.getChannelData(0);
  const at = (seconds) => Math.min(length, Math.round((from + seconds) * rate));
  data[at(0)] = 1;
  for (let i = at(0) + 100; i < at(0.3); i++) data[i] = 0.8 * Math.sin((2 * Math.PI * 440 * i) / rate);
  for (let i = at(0.3); i < at(0.5); i++) data[i] = 0.5 * Math.sin((2 * Math.PI * 97 * i) / rate);
  for (let i = at(1.6); i < at(1.8); i++) data[i] = 0.7 * Math.sin((2 * Math.PI * 660 * i) / rate);
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.start(0);
  return source;
}

/**
 * The reverb of `size` against one normalizing convolver holding its
 * impulse, rendered from the probe signal for `seconds` (long enough for
 * the second burst when not given).
 */
async function renderAgainstPlain(rate, size, seconds = 2 + size) {
  const renders = [];
  let impulse = null;
  for (const kind of ['reverb', 'plain']) {
    const view = page({ rate, seconds, seed: 3 });
    // The signal starts once the switch ramp is over.
    const source = probeSignal(view.ctx, SWITCH_LEAD + SWITCH_SECONDS);
    if (kind === 'reverb') {
      const reverb = reverbOf(view);
      reverb.update(size, true);
      await view.slices.finish(reverb);
      impulse = reverb.sounding().impulse;
      source.connect(reverb.input);
    } else {
      const plain = view.ctx.createConvolver();
      plain.buffer = impulse;
      source.connect(plain);
      plain.connect(view.ctx.destination);
    }
    renders.push(await view.render());
  }
  return renders;
}

function assertSameSound([reverb, plain], what) {
  for (const channel of [0, 1]) {
    const expected = plain.getChannelData(channel);
    const { worst, at } = worstDifference(reverb.getChannelData(channel), expected);
    assert.ok(peak(expected) > 0.05, `${what}: the reference is not silent`);
    assert.ok(worst < 5e-5, `${what}, channel ${channel}: differs by ${worst} at frame ${at}`);
  }
  assert.ok(worstDifference(plain.getChannelData(0), plain.getChannelData(1)).worst > 0.01, `${what}: left and right differ`);
}

// ---- the convolution -------------------------------------------------------

// Most tests here run without the audio library's worklet, which is slow
// offline: the reverb then plays its whole impulse in one convolver, and all
// else (slices, switching, ringing, releasing) is the same.

describe('the reverb sounds as one normalizing convolver holding the whole impulse', () => {
  test('head convolver and worklet tail, 0.7 s at 44100 Hz', async () => {
    const sounds = await withWorklet(() => renderAgainstPlain(44100, 0.7, 1.2));
    assertSameSound(sounds, '0.7 s at 44100 Hz');
  });

  test('an impulse the head holds whole, and wherever the context cannot run the worklet', async () => {
    assertSameSound(await renderAgainstPlain(8000, 0.5), '0.5 s at 8000 Hz');
    assertSameSound(await renderAgainstPlain(48000, 2), 'without a worklet, 2 s at 48000 Hz');
  });
});

describe('the tail processor', () => {
  const Processor = defineReverbTailProcessor(class {
    constructor() {
      this.port = { postMessage: (message) => this.port.sent.push(message), sent: [], onmessage: null };
    }
  }, defineFft());

  /** Random noise under a decay, `frames` long, in the shape of an audio buffer. */
  function impulseOf(frames, channels = 2) {
    const data = Array.from({ length: channels }, () => Float32Array.from({ length: frames }, (_, i) => (Math.random() * 2 - 1) * Math.exp(-4 * i / frames)));
    return { length: frames, numberOfChannels: channels, sampleRate: 48000, getChannelData: (c) => data[c] };
  }

  /** Runs `input` through a processor for one level of `impulse`'s tail, quantum by quantum. */
  function runTail(impulse, level, input, quantum = 128) {
    const transforms = tailSpectra(impulse, level);
    let step = transforms.next();
    while (!step.done) step = transforms.next();
    const { left, right, partitions } = step.value;
    const processor = new Processor({ processorOptions: { block: level.block, partitions } });
    processor.port.onmessage({ data: { type: 'spectra', left, right } });
    assert.deepEqual(processor.port.sent, [{ type: 'ready' }]);
    const out = [new Float32Array(input.length), new Float32Array(input.length)];
    for (let at = 0; at < input.length; at += quantum) {
      const output = [new Float32Array(quantum), new Float32Array(quantum)];
      assert.equal(processor.process([[input.subarray(at, at + quantum)]], [output]), true);
      out[0].set(output[0], at);
      out[1].set(output[1], at);
    }
    processor.port.onmessage({ data: { type: 'end' } });
    assert.equal(processor.process([[]], [[new Float32Array(quantum), new Float32Array(quantum)]]), false, 'ended');
    return out;
  }

  test('plays its level of the impulse: Σ x(n − k)·h(k) over k from two blocks to the level\'s end, each channel', () => {
    // At each block size: levels ending inside a block and on a block's end,
    // one of a single short block, and a mono impulse (both channels alike).
    // The input plays, falls silent for longer than the level rings, and
    // plays again.
    for (const block of TAIL_LEVELS) {
      for (const [blocks, channels] of [[5.3, 2], [7, 2], [2.1, 2], [4.5, 1]]) {
        const frames = Math.round(blocks * block);
        const impulse = impulseOf(frames, channels);
        const level = { block, from: 2 * block, to: frames, partitions: Math.ceil(frames / block) - 2 };
        const length = 24 * block;
        const input = new Float32Array(length);
        for (let i = 0; i < 2 * block; i++) input[i] = Math.random() * 2 - 1;
        for (let i = 16 * block; i < 17 * block; i++) input[i] = Math.sin(i / 9);
        const out = runTail(impulse, level, input);
        let worst = 0;
        for (let c = 0; c < 2; c++) {
          const h = impulse.getChannelData(Math.min(c, channels - 1));
          for (let n = 0; n < length; n += 17) {
            let y = 0;
            for (let k = 2 * block; k < frames && k <= n; k++) y += input[n - k] * h[k];
            worst = Math.max(worst, Math.abs(y - out[c][n]));
          }
        }
        assert.ok(worst < 1e-4, `${block}-frame blocks, ${frames} frames, ${channels} channel(s): differs by ${worst}`);
      }
    }
  });

  test('the levels cover the impulse after the head, each from two of its blocks on, without a gap', () => {
    for (const frames of [1000, 2048, 5000, 8192, 8193, 220500]) {
      const levels = tailLevels(frames);
      let reached = Math.min(frames, 2 * TAIL_LEVELS[0]); // the head's end
      for (const { block, from, to, partitions } of levels) {
        assert.equal(from, reached, `${frames} frames: a level starts where the one before ends`);
        assert.equal(from, 2 * block);
        assert.equal(partitions, Math.ceil((to - from) / block));
        reached = to;
      }
      assert.equal(reached, frames, `${frames} frames are covered`);
    }
  });
});

// ---- preparing in slices -----------------------------------------------

describe('preparing a size', () => {
  test('runs in slices of bounded work, and switches only when all are done', () => withWorklet(async () => {
    const rate = 48000;
    const view = page({ rate });
    const reverb = reverbOf(view);
    for (const size of [2, 3]) {
      const before = reverb.sounding()?.impulse;
      reverb.update(size, true);
      const work = [];
      while (reverb.isPreparing()) {
        if (view.slices.pending === 0) {
          await new Promise((done) => setTimeout(done, 1)); // the audio thread answers
          continue;
        }
        work.push(view.slices.runOne());
        if (reverb.isPreparing()) {
          assert.equal(reverb.sounding()?.impulse, before, `${size} s: the old reverb sounds until the last slice`);
        }
      }
      const frames = Math.floor(rate * size);
      assert.ok(work.every((w) => w.convolvers <= 1 && w.draws <= GENERATE_CHUNK), JSON.stringify(work));
      assert.equal(work.reduce((n, w) => n + w.draws, 0), 2 * frames, 'the impulse is drawn once, in chunks');
      assert.ok(work.length > 2 * frames / GENERATE_CHUNK + 5, `${work.length} slices`);
      assert.equal(reverb.sounding().impulse, state.reverbCache.get(size));
      assert.equal(state.reverbCache.get(size).length, frames);
    }
  }));

  test('a size asked for does nothing until its slices run', () => {
    const view = page();
    const reverb = reverbOf(view);
    for (const size of [1, 2, 3]) reverb.update(size, true);
    assert.deepEqual([view.draws, view.convolvers.length, view.slices.pending], [0, 0, 1]);
  });

  test('sizes asked for meanwhile: the size in preparation is finished, then only the newest is prepared', async () => {
    // Sizes heard from the moment a preparation is under way and more are asked for.
    const cases = [
      { sounding: null, underWay: 0.5, asks: [0.6, 0.7, 0.8], heard: [null, 0.5, 0.8] },
      { sounding: 0.5, underWay: 0.6, asks: [0.7], heard: [0.5, 0.6, 0.7] },
      { sounding: 0.8, underWay: 0.9, asks: [0.6, 0.8], heard: [0.8] }, // back to the sounding size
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
        await view.slices.finish(reverb);
      }
      reverb.update(underWay, true);
      view.slices.runOne();
      for (const size of asks) reverb.update(size, true);
      const sizesHeard = [sizeHeard()];
      while (reverb.isPreparing()) {
        if (view.slices.pending > 0) view.slices.runOne();
        else await new Promise((done) => setTimeout(done, 1));
        if (sizeHeard() !== sizesHeard.at(-1)) sizesHeard.push(sizeHeard());
      }
      assert.deepEqual(sizesHeard, heard, `${underWay} under way, then ${asks}`);
      assert.equal(state.reverbCache.has(asks.length > 1 ? asks.at(-2) : -1), false, 'sizes passed over are never generated');
    }
  });

  test('switching off drops preparation and every prepared set; nothing more is prepared until it is on again', async () => {
    const view = page();
    const reverb = reverbOf(view);
    reverb.update(0.5, true);
    await view.slices.finish(reverb);
    reverb.update(0.6, true);
    view.slices.runOne();
    view.slices.runOne();
    reverb.update(0.6, false);
    assert.equal(reverb.isPreparing(), false);
    assert.equal(view.slices.pending, 0);
    assert.equal(reverb.sounding(), null);
    assert.equal(view.live(), 0, 'every convolver is released');
    const drawn = view.draws;
    reverb.update(0.7, false);
    assert.deepEqual([view.slices.pending, view.draws], [0, drawn]);
    reverb.update(0.7, true);
    await view.slices.finish(reverb);
    assert.equal(reverb.sounding().impulse, state.reverbCache.get(0.7));
  });

  test('a retired reverb (its graph stopped) prepares nothing more, and disconnecting it releases every set', async () => {
    // However far the preparation had come when the graph was stopped.
    for (const slicesRun of [0, 1, 3, 10]) {
      const view = page();
      const reverb = reverbOf(view);
      for (const size of [0.5, 0.6]) {
        reverb.update(size, true);
        await view.slices.finish(reverb);
      }
      reverb.update(0.9, true);
      for (let i = 0; i < slicesRun && view.slices.pending > 0; i++) view.slices.runOne();
      reverb.retire();
      reverb.update(0.7, true);
      assert.deepEqual([reverb.isPreparing(), view.slices.pending], [false, 0], `${slicesRun} slices run`);
      assert.equal(reverb.sounding().impulse, state.reverbCache.get(0.6), 'what sounds rings on');
      reverb.disconnect();
      assert.equal(view.live(), 0, `${slicesRun} slices run: every convolver is released`);
    }
  });
});

// ---- the sound of a switch ---------------------------------------------

describe('a size change', () => {
  test('moves the input over a short ramp, lets the old tail ring out, and does not click', async () => {
    const rate = 44100;
    const seconds = 1.8;
    const switchAt = 0.6;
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
    await view.slices.finish(reverb);
    const first = reverb.sounding().impulse;
    view.time = switchAt;
    reverb.update(0.8, true);
    await view.slices.finish(reverb);
    const second = reverb.sounding().impulse;
    const heard = (await view.render()).getChannelData(0);

    // The model: the two impulses as plain convolvers, their inputs crossfaded.
    const model = new OfflineAudioContext(2, Math.round(rate * seconds), rate);
    const source = tone(model);
    const gains = [first, second].map((impulse) => {
      const gain = model.createGain();
      const convolver = model.createConvolver();
      convolver.buffer = impulse;
      source.connect(gain).connect(convolver).connect(model.destination);
      gain.gain.setValueAtTime(0, 0);
      return gain.gain;
    });
    const ramp = (param, from, to, at) => {
      param.setValueAtTime(from, at + SWITCH_LEAD);
      param.linearRampToValueAtTime(to, at + SWITCH_LEAD + SWITCH_SECONDS);
    };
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
    const [before, around, after] = [span(0.3, switchAt), span(switchAt, switchAt + 0.1), span(1.45, 1.8)];
    const [stepBefore, stepAround, stepAfter] = [before, around, after].map(largestStep);
    assert.ok(stepAround <= Math.max(stepBefore, stepAfter), `largest step ${stepAround} at the switch; ${stepBefore} before, ${stepAfter} after`);
    const level = (samples) => Math.sqrt(samples.reduce((sum, v) => sum + v * v, 0) / samples.length);
    const dip = Math.min(...[0, 1, 2, 3].map((k) => level(span(switchAt + 0.025 * k, switchAt + 0.025 * (k + 1)))));
    assert.ok(dip > 0.5 * Math.min(level(before), level(after)), `level ${dip} at the switch; ${level(before)} before, ${level(after)} after`);
  });

  test('keeps at most a few old tails ringing, each released once it is over', async () => {
    const view = page();
    const reverb = reverbOf(view);
    const sizes = [0.5, 0.6, 0.7, 0.8, 0.9, 1];
    for (const size of sizes) {
      reverb.update(size, true);
      await view.slices.finish(reverb);
    }
    // One head convolver a set: the current set and the latest old ones ring;
    // the earlier ones fade out and go.
    view.env.advance(1000 * (SWITCH_LEAD + FADE_SECONDS) + 1);
    assert.equal(view.live(), 1 + MAX_RINGING);
    view.env.advance(1000 * 0.9);
    assert.equal(view.live(), 1, 'after the longest old tail only the current set is left');
  });
});

test('an impulse generated in slices holds the same noise as one generated at once', async () => {
  const view = page({ rate: 8000, seed: 9 });
  const reverb = reverbOf(view);
  reverb.update(3, true);
  await view.slices.finish(reverb);
  const sliced = reverb.sounding().impulse;
  page({ rate: 8000, seed: 9 });
  const whole = generateReverbImpulse(3);
  assert.notEqual(whole, sliced);
  for (const channel of [0, 1]) assert.deepEqual(sliced.getChannelData(channel), whole.getChannelData(channel));
  assert.ok(sliced.length > HEAD_FRAMES, 'the impulse has a tail');
});
