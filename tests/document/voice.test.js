// SPDX-License-Identifier: GPL-3.0-or-later
// The voice graph: its generators and caches, its switches, and the sound it
// makes, rendered offline through the same graph-building code the page runs.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { offlineContext, pageContext, render as renderContext, seededRandom } from './offline_render.js';
import { fakeEnvironment } from './fake_env.js';
import { platform, setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import { writeParam } from '../../document/engine/param_model.js';
import {
  CURVE_POINTS, initAudio, makeDistortionCurve, onGraphBuilt, onParamsApplied, toggleReverb,
  updateParams,
} from '../../document/engine/voice.js';
import { showLfoShape } from '../../document/ui/panel.js';
import { registerVoiceSwitches } from '../../document/ui/voice_switches.js';
import { generateReverbImpulse } from '../../document/engine/reverb.js';

// ---- helpers --------------------------------------------------------------

/**
 * A fake page whose audio context is an offline one. Its `resume` resolves as
 * a running page context's does. The context the page sees reports the time
 * that `render` says, so that calls at later moments can be scheduled before
 * the whole timeline renders at once.
 */
function offlineVoice({ seconds = 1, rate = 44100, channels = 2, sliders = {}, seed = 1 } = {}) {
  const env = fakeEnvironment();
  setPlatform({ random: seededRandom(seed) });
  const ctx = offlineContext(channels, Math.round(seconds * rate), rate);
  ctx.resume = () => Promise.resolve();
  const voice = { env, ctx, time: null };
  platform.audioContext = pageContext(ctx, voice);
  for (const [id, value] of Object.entries(sliders)) writeParam(id, value);
  registerVoiceSwitches();
  initAudio();
  return voice;
}

const settle = () => new Promise((done) => setImmediate(done));

/**
 * Runs each [time, action] as the page would at that moment of the context's
 * clock (zero-delay tasks included), then renders the whole timeline.
 */
async function render(voice, events = []) {
  for (const [time, action] of events) {
    voice.time = time;
    await action();
    await settle();
    voice.env.advance(0);
  }
  return renderContext(voice.ctx);
}

/** Lets the current graph's reverb finish preparing, as the page's tasks would. */
async function reverbPrepared(env) {
  while (state.graph.reverb.isPreparing()) {
    env.advance(0);
    await settle();
  }
}

/** Clicks the oscillator switch and waits for the start (or stop) to finish, reverb included. */
async function clickOsc(env) {
  env.byId('oscToggle').click();
  await settle();
  env.advance(0);
  await reverbPrepared(env);
}

function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= n; size <<= 1) {
    const angle = (-2 * Math.PI) / size;
    for (let start = 0; start < n; start += size) {
      for (let k = 0; k < size / 2; k++) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
        const a = start + k;
        const b = a + size / 2;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

/** Power spectrum of `n` samples from `offset` (Hann window): [{ hz, power }]. */
function spectrum(samples, rate, offset, n) {
  const re = new Float64Array(n);
  const im = new Float64Array(n);
  for (let i = 0; i < n; i++) re[i] = samples[offset + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n));
  fft(re, im);
  return Array.from({ length: n / 2 }, (_, k) => ({ hz: (k * rate) / n, power: re[k] ** 2 + im[k] ** 2 }));
}

const rms = (samples, from = 0, to = samples.length) => {
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i] ** 2;
  return Math.sqrt(sum / Math.max(1, to - from));
};

/** Replaces `object.method` with a recording pass-through; returns the calls. */
function spy(object, method) {
  const calls = [];
  const original = object[method];
  object[method] = function (...args) {
    calls.push(args);
    return original.apply(this, args);
  };
  return calls;
}

// ---- generators and caches -----------------------------------------------

describe('distortion curves', () => {
  test('hold tanh(x × (1 + 10 × amount)) at both ends and at 0', () => {
    fakeEnvironment();
    const last = 1 - 2 / CURVE_POINTS;
    for (const [amount, first, middle, end] of [
      [0, Math.tanh(-1), 0, Math.tanh(last)],
      [2, Math.tanh(-21), 0, Math.tanh(21 * last)],
      [0.2, Math.tanh(-3), 0, Math.tanh(3 * last)],
    ]) {
      const curve = makeDistortionCurve(amount);
      assert.ok(curve instanceof Float32Array);
      assert.equal(curve.length, CURVE_POINTS);
      assert.ok(Math.abs(curve[0] - first) < 1e-6, `amount ${amount}: first point ${curve[0]}`);
      assert.equal(curve[CURVE_POINTS / 2], middle);
      assert.ok(Math.abs(curve[CURVE_POINTS - 1] - end) < 1e-6, `amount ${amount}: last point`);
    }
  });

  test('the cache keeps ten, drops the earliest, and a hit does not refresh it', () => {
    fakeEnvironment();
    const first = makeDistortionCurve(0);
    for (let k = 1; k <= 9; k++) makeDistortionCurve(k / 100);
    assert.equal(makeDistortionCurve(0), first, 'a hit returns the stored curve');
    assert.equal(makeDistortionCurve('0.001'), first, 'amounts share the key of their two-decimal text');
    makeDistortionCurve(0.5); // the eleventh
    assert.equal(state.distortionCache.size, 10);
    assert.deepEqual([...state.distortionCache.keys()].slice(0, 2), ['0.01', '0.02']);
    const rebuilt = makeDistortionCurve(0);
    assert.notEqual(rebuilt, first);
    assert.deepEqual(rebuilt, first);
    assert.equal(makeDistortionCurve(0.2), state.distortionCache.get('0.20'));
  });
});

describe('reverb impulses', () => {
  test('are R × size frames with the fraction dropped', () => {
    for (const [size, rate, frames] of [[0.7, 44100, 30869], [2, 48000, 96000], [0.5, 8000, 4000]]) {
      offlineVoice({ rate, seconds: 0.01 });
      const impulse = generateReverbImpulse(size);
      assert.equal(impulse.numberOfChannels, 2);
      assert.equal(impulse.sampleRate, rate);
      assert.equal(impulse.length, frames, `${size} s at ${rate} Hz`);
    }
  });

  test('hold independent noise, left drawn first, under an envelope falling to e^-8', () => {
    const draws = seededRandom(7);
    const expected = Array.from({ length: 8000 }, draws);
    offlineVoice({ rate: 8000, seconds: 0.01, seed: 7 });
    state.reverbCache.clear();
    setPlatform({ random: seededRandom(7) });
    const impulse = generateReverbImpulse(0.5); // 4000 frames a channel
    const [left, right] = [impulse.getChannelData(0), impulse.getChannelData(1)];
    for (const i of [0, 1, 1000, 3999]) {
      const envelope = Math.exp(-(i / 4000) * 8);
      assert.ok(Math.abs(left[i] - (2 * expected[i] - 1) * envelope) < 1e-6, `left ${i}`);
      assert.ok(Math.abs(right[i] - (2 * expected[4000 + i] - 1) * envelope) < 1e-6, `right ${i}`);
    }
  });

  test('the cache keeps ten, drops the earliest, and a rebuilt impulse is new noise', () => {
    offlineVoice({ rate: 8000, seconds: 0.01 });
    state.reverbCache.clear();
    const first = generateReverbImpulse(0.5);
    for (let k = 1; k <= 9; k++) generateReverbImpulse(0.5 + k / 10);
    assert.equal(generateReverbImpulse(0.5), first, 'a hit returns the stored impulse');
    generateReverbImpulse(2.5); // the eleventh
    assert.equal(state.reverbCache.size, 10);
    assert.equal(state.reverbCache.has(0.5), false);
    const rebuilt = generateReverbImpulse(0.5);
    assert.notEqual(rebuilt, first);
    assert.notDeepEqual(rebuilt.getChannelData(0), first.getChannelData(0));
  });
});

// ---- applying the sliders ------------------------------------------------

describe('updateParams', () => {
  test('writes the shape readout and the LFO waveform, and copies the sliders into manualValues', async () => {
    const { env } = offlineVoice({ seconds: 0.01 });
    const applied = [];
    const manualWhenAnnounced = [];
    onParamsApplied((values) => applied.push(values));
    onParamsApplied(() => manualWhenAnnounced.push(state.manualValues.freq));
    onParamsApplied(showLfoShape); // as the start sequence wires it
    const sliders = {
      freq: 1234, modDepth: 7, lfoRate: 12, lfoAmp: 1.5, filterCutoff: 5000, distortion: 0.2,
      reverbFeedback: 0.3, reverbSize: 1.1,
    };
    for (const [id, value] of Object.entries(sliders)) writeParam(id, value);
    toggleReverb();
    for (const [shape, name] of [[0, 'Sine'], [1, 'Square'], [2, 'Sample & Hold']]) {
      writeParam('lfoShape', shape);
      updateParams();
      assert.equal(env.byId('lfoShapeValue').textContent, name);
      assert.equal(state.graph.lfo.type, shape === 0 ? 'sine' : 'square');
    }
    assert.deepEqual(state.manualValues, sliders);
    assert.deepEqual(applied.map((v) => v.lfoShape), [0, 1, 2], 'each application is announced');
    assert.deepEqual(applied[2], { ...sliders, lfoShape: 2 });
    assert.deepEqual(manualWhenAnnounced, [440, 1234, 1234], 'announced before manualValues is refreshed');
    await reverbPrepared(env);
    assert.equal(state.graph.reverb.sounding().impulse, state.reverbCache.get(1.1));
  });

  test('prepares a reverb only while it is on, and a new one only when the size changes', async () => {
    const { env, ctx } = offlineVoice({ seconds: 0.01 });
    const created = spy(ctx, 'createConvolver');
    setPlatform({ random: () => assert.fail('no impulse is generated while the reverb is off') });
    for (const size of [3, 4, 5]) {
      writeParam('reverbSize', size);
      updateParams();
      env.advance(0);
    }
    assert.equal(created.length, 0, 'off: nothing prepared');
    assert.equal(state.graph.reverb.sounding(), null);

    setPlatform({ random: Math.random });
    const preparations = () => created.length;
    toggleReverb();
    assert.equal(preparations(), 0, 'the switch only queues the preparation');
    await reverbPrepared(env);
    const first = preparations();
    assert.ok(first > 0);
    assert.equal(state.graph.reverb.sounding().impulse, state.reverbCache.get(5));
    updateParams();
    await reverbPrepared(env);
    assert.equal(preparations(), first, 'the sounding size is not prepared again');
    writeParam('reverbSize', 2);
    updateParams();
    await reverbPrepared(env);
    assert.ok(preparations() > first);
    assert.equal(state.graph.reverb.sounding().impulse, state.reverbCache.get(2));

    toggleReverb();
    assert.equal(state.graph.reverb.sounding(), null, 'off: every prepared reverb is released');
  });

  test('a distortion amount missing from the cache gets its curve in a later task, the newest amount only', () => {
    const { env } = offlineVoice({ seconds: 0.01 });
    const sets = [];
    Object.defineProperty(state.graph.distortion, 'curve', { set: (curve) => { sets.push(curve); }, get: () => sets.at(-1) ?? null });
    for (const amount of [0.5, 0.6, 0.7]) {
      writeParam('distortion', amount);
      updateParams();
    }
    assert.deepEqual(sets, [], 'no curve is computed in the calls');
    env.advance(0);
    assert.deepEqual(sets, [state.distortionCache.get('0.70')]);
    assert.deepEqual([...state.distortionCache.keys()], ['0.20', '0.70'], 'amounts passed over are never computed');

    // A cached amount applies at once, and the one still waiting is dropped.
    writeParam('distortion', 0.9);
    updateParams();
    writeParam('distortion', 0.2);
    updateParams();
    assert.equal(sets.at(-1), state.distortionCache.get('0.20'));
    env.advance(0);
    assert.equal(sets.at(-1), state.distortionCache.get('0.20'));
    assert.equal(state.distortionCache.has('0.90'), false);
  });

  test('before any graph exists it still refreshes manualValues', () => {
    fakeEnvironment();
    writeParam('freq', 300);
    updateParams();
    assert.equal(state.manualValues.freq, 300);
  });
});

describe('initAudio', () => {
  test('announces each graph it builds with its context and master gain, and survives a failing listener', () => {
    const { env } = offlineVoice({ seconds: 0.01 });
    const built = [];
    const failure = new Error('no tap');
    onGraphBuilt((ctx, output) => built.push([ctx, output]));
    onGraphBuilt(() => { throw failure; });
    const before = state.graph;
    initAudio();
    assert.notEqual(state.graph, before);
    assert.deepEqual(built, [[platform.audioContext, state.graph.output]]);
    assert.deepEqual(env.errors, [['Recorder setup failed:', failure]]);
  });
});

// ---- switches ------------------------------------------------------------

describe('oscillator switch', () => {
  test('starts after the context resumes and applies the sliders in the same step', async () => {
    const voice = offlineVoice({ seconds: 0.01 });
    const graph = state.graph;
    const starts = [spy(graph.osc, 'start'), spy(graph.lfo, 'start')];
    const freqSets = spy(graph.osc.frequency, 'setValueAtTime');
    let resolveResume;
    voice.ctx.resume = () => new Promise((done) => { resolveResume = done; });
    writeParam('freq', 880);
    voice.env.byId('oscToggle').click();
    await settle();
    assert.equal(state.isOscPlaying, false, 'nothing starts before the context has resumed');
    assert.equal(starts[0].length, 0);
    resolveResume();
    await settle();
    assert.equal(state.isOscPlaying, true);
    assert.equal(voice.env.byId('oscToggle').textContent, 'Stop Osc');
    assert.deepEqual(starts.map((calls) => calls.length), [1, 1]);
    assert.deepEqual(freqSets.at(-1), [880, 0]);
  });

  test('a context that already runs starts the voice in the click itself', () => {
    const voice = offlineVoice({ seconds: 0.01 });
    const running = platform.audioContext;
    platform.audioContext = new Proxy(running, {
      get: (target, key) => (key === 'state' ? 'running' : Reflect.get(target, key)),
    });
    let resumes = 0;
    voice.ctx.resume = () => { resumes += 1; return new Promise(() => {}); };
    const starts = spy(state.graph.osc, 'start');
    writeParam('freq', 660);
    const freqSets = spy(state.graph.osc.frequency, 'setValueAtTime');
    voice.env.byId('oscToggle').click();
    assert.equal(state.isOscPlaying, true, 'started before any task or microtask ran');
    assert.equal(starts.length, 1);
    assert.equal(resumes, 0);
    assert.equal(voice.env.byId('oscToggle').textContent, 'Stop Osc');
    assert.deepEqual(freqSets.at(-1), [660, 0]);
  });

  test('a failed resume, or a second start of the same voice, is reported and changes nothing else', async () => {
    const voice = offlineVoice({ seconds: 0.01 });
    voice.ctx.resume = () => Promise.reject(new Error('no device'));
    voice.env.byId('oscToggle').textContent = 'Start Osc';
    await clickOsc(voice.env);
    assert.equal(state.isOscPlaying, false);
    assert.equal(voice.env.byId('oscToggle').textContent, 'Start Osc');
    const failure = voice.env.errors.find(([prefix]) => prefix === 'Audio context resume failed:');
    assert.equal(failure[1].message, 'no device');

    // Two clicks before the context has resumed: the first starts the voice.
    const again = offlineVoice({ seconds: 0.01 });
    again.env.byId('oscToggle').click();
    again.env.byId('oscToggle').click();
    await settle();
    assert.equal(state.isOscPlaying, true);
    assert.equal(again.env.byId('oscToggle').textContent, 'Stop Osc');
    assert.equal(again.env.errors.filter(([prefix]) => prefix === 'Audio context resume failed:').length, 1);
  });

  test('stop builds a fresh graph, ends a freeze loop, keeps the freeze flag, and releases the old graph after its tail', async () => {
    const voice = offlineVoice({ seconds: 0.01 });
    await clickOsc(voice.env);
    const old = state.graph;
    const oldStops = [spy(old.osc, 'stop'), spy(old.lfo, 'stop')];
    const disconnects = Object.values(old).map((node) => spy(node, 'disconnect'));
    const loop = { stop() { this.stopped = true; }, disconnect() { this.disconnected = true; } };
    Object.assign(state, { freezeSource: loop, freezeBuffer: {}, isFreezeActive: true, isReverbActive: true });
    writeParam('reverbSize', 0.5); // the tail of the old graph's impulse decides the release
    updateParams();
    await reverbPrepared(voice.env);

    voice.env.byId('oscToggle').click();
    assert.deepEqual(oldStops.map((calls) => calls.length), [1, 1]);
    assert.ok(loop.stopped && loop.disconnected);
    assert.equal(state.freezeSource, null);
    assert.equal(state.freezeBuffer, null);
    assert.equal(state.isFreezeActive, true);
    assert.equal(state.isOscPlaying, false);
    assert.equal(voice.env.byId('oscToggle').textContent, 'Start Osc');
    assert.notEqual(state.graph, old);
    await reverbPrepared(voice.env);
    assert.equal(state.graph.reverb.sounding().impulse, state.reverbCache.get(0.5), 'the sliders reach the new graph');

    voice.env.advance(499);
    assert.ok(disconnects.every((calls) => calls.length === 0), 'the old graph rings out its tail');
    voice.env.advance(1);
    assert.ok(disconnects.every((calls) => calls.length === 1), 'then every node is released');

    await clickOsc(voice.env);
    assert.equal(state.isOscPlaying, true, 'the next start plays the new graph');
  });
});

test('LFO and reverb switches flip their flags, labels and settings', () => {
  const { env } = offlineVoice({ seconds: 0.01 });
  const lfoSets = spy(state.graph.lfo.frequency, 'setValueAtTime');
  const wetSets = spy(state.graph.reverbGain.gain, 'setValueAtTime');
  const drySets = spy(state.graph.dryGain.gain, 'setValueAtTime');
  writeParam('lfoRate', 9);
  writeParam('reverbFeedback', 0.95);
  for (const [active, label, rate] of [[true, 'Stop LFO', 9], [false, 'Start LFO', 0]]) {
    env.byId('lfoToggle').click();
    assert.equal(state.isLfoActive, active);
    assert.equal(env.byId('lfoToggle').textContent, label);
    assert.deepEqual(lfoSets.at(-1), [rate, 0]);
  }
  for (const [active, label, wet, dry] of [[true, 'Disable Reverb', 0.95, 1 - 0.95], [false, 'Enable Reverb', 0, 1]]) {
    env.byId('reverbToggle').click();
    assert.equal(state.isReverbActive, active);
    assert.equal(env.byId('reverbToggle').textContent, label);
    assert.deepEqual([wetSets.at(-1), drySets.at(-1)], [[wet, 0], [dry, 0]]);
  }
  // updateParams follows the flag the same way, whatever the slider says.
  updateParams();
  assert.deepEqual([wetSets.at(-1), drySets.at(-1)], [[0, 0], [1, 0]]);
});

// ---- the sound -----------------------------------------------------------

describe('the rendered voice', () => {
  const RATE = 44100;
  const N = 65536;

  async function renderTone(sliders, seconds = 1.6) {
    const voice = offlineVoice({ seconds, rate: RATE, sliders });
    await clickOsc(voice.env);
    const buffer = await render(voice);
    return buffer.getChannelData(0);
  }

  test('with no modulation depth the strongest component is the frequency slider', async () => {
    for (const freq of [440, 1500]) {
      const samples = await renderTone({ freq, modDepth: 0 });
      const bins = spectrum(samples, RATE, 4096, N);
      const peak = bins.reduce((best, bin) => (bin.power > best.power ? bin : best));
      assert.ok(Math.abs(peak.hz - freq) <= 2, `peak at ${peak.hz} Hz for ${freq} Hz`);
    }
  });

  test('modulation depth spreads the tone away from the frequency slider', async () => {
    const share = [];
    for (const modDepth of [0, 50, 400]) {
      const bins = spectrum(await renderTone({ modDepth }), RATE, 4096, N);
      const total = bins.reduce((sum, bin) => sum + bin.power, 0);
      const near = bins.filter((bin) => Math.abs(bin.hz - 440) <= 10).reduce((sum, bin) => sum + bin.power, 0);
      share.push(near / total);
    }
    assert.ok(share[0] > 0.9, `unmodulated share near 440 Hz: ${share[0]}`);
    assert.ok(share[1] < share[0] / 2 && share[2] < share[1], `shares ${share}`);
  });

  test('reverb off is the dry signal only; reverb on adds a stereo tail', async () => {
    const tails = {};
    for (const reverbOn of [false, true]) {
      const voice = offlineVoice({ seconds: 1, rate: RATE, sliders: { modDepth: 0 } });
      if (reverbOn) toggleReverb();
      await clickOsc(voice.env);
      state.graph.osc.stop(0.5); // the voice ends half way; what follows is tail
      const buffer = await render(voice);
      const [left, right] = [buffer.getChannelData(0), buffer.getChannelData(1)];
      const stop = Math.round(0.5 * RATE);
      const difference = left.map((v, i) => v - right[i]);
      tails[reverbOn] = { sides: rms(difference, 0, stop), tail: rms(left, stop + 1024, stop + 8192), tone: rms(left, 0, stop) };
    }
    assert.equal(tails.false.sides, 0, 'dry only: both channels carry the same signal');
    assert.ok(tails.false.tail < 1e-3 * tails.false.tone, `dry tail ${tails.false.tail}`);
    assert.ok(tails.true.sides > 0.01, 'the impulse channels are independent noise');
    assert.ok(tails.true.tail > 0.05 * tails.true.tone, `wet tail ${tails.true.tail}`);
  });

  test('LFO amplitude swings the output gain around 0.95', async () => {
    for (const [lfoAmp, low, high] of [[2, -1.05, 2.95], [0.5, 0.45, 1.45], [0, 0.95, 0.95]]) {
      const voice = offlineVoice({ seconds: 0.5, rate: RATE, channels: 1, sliders: { lfoAmp } });
      // Probe the master gain itself: feed it a constant 1 instead of the voice.
      const { output, dryGain, reverbGain } = state.graph;
      dryGain.disconnect();
      reverbGain.disconnect();
      const one = voice.ctx.createConstantSource();
      one.connect(output);
      one.start();
      await clickOsc(voice.env);
      const gain = (await render(voice)).getChannelData(0);
      const [min, max] = [Math.min(...gain), Math.max(...gain)];
      assert.ok(Math.abs(min - low) < 0.01 && Math.abs(max - high) < 0.01, `lfoAmp ${lfoAmp}: ${min}..${max}`);
    }
  });

  test('sample and hold halts the LFO for 10 ms on every apply', async () => {
    // A 5 Hz square first turns negative after half a period (a sine a little
    // later, at −0.5); each hold delays that by 10 ms.
    for (const [lfoShape, applies, crossing] of [[1, 1, 0.1], [2, 1, 0.11], [2, 3, 0.13], [0, 3, 7 / 60]]) {
      const voice = offlineVoice({ seconds: 0.25, rate: RATE, channels: 1, sliders: { lfoShape, lfoRate: 5 } });
      // Probe the LFO itself in place of the voice.
      state.graph.output.disconnect();
      state.graph.lfo.connect(voice.ctx.destination);
      await clickOsc(voice.env);
      const extra = Array.from({ length: applies - 1 }, (_, k) => [0.03 + 0.02 * k, updateParams]);
      const lfo = (await render(voice, extra)).getChannelData(0);
      const turn = lfo.findIndex((v) => v < 0 && Math.abs(v) > 0.5) / RATE;
      assert.ok(Math.abs(turn - crossing) < 0.002, `shape ${lfoShape}, ${applies} applies: turns at ${turn} s`);
    }
  });
});
