// SPDX-License-Identifier: GPL-3.0-or-later
// The host's sound engine against the reference Web Audio renderer: the same
// graph, given as the engine's wire commands, is rendered offline by the
// engine (the engine_render tool) and by node-web-audio-api, and the two are
// compared sample by sample. Each case states how far they may differ and why.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { OfflineAudioContext } from 'node-web-audio-api';
import { buildVoiceGraph } from '../../document/engine/graph.js';
import { createReverb, normalizationScale } from '../../document/engine/reverb.js';
import { makeDistortionCurve } from '../../document/engine/voice.js';
import { createHostAudio, floatsToBase64 } from '../../document/host_audio.js';
import { platform, setPlatform } from '../../document/platform.js';
import { fakeEnvironment } from './fake_env.js';
import { seededRandom, worstDifference, peak } from './offline_render.js';

const RATE = 48000;
const ENGINE_RENDER = process.env.VORNIX_ENGINE_RENDER ?? 'build/tests/host/engine_render';

function engineRender(request) {
  assert.ok(existsSync(ENGINE_RENDER), `engine_render not built at ${ENGINE_RENDER} (set VORNIX_ENGINE_RENDER)`);
  const run = spawnSync(ENGINE_RENDER, { input: JSON.stringify(request), maxBuffer: 1 << 28 });
  assert.equal(run.status, 0, `engine_render failed: ${run.stderr}`);
  const all = new Float32Array(run.stdout.buffer, run.stdout.byteOffset, run.stdout.length / 4);
  return Array.from({ length: request.channels }, (_, c) => all.subarray(c * request.frames, (c + 1) * request.frames));
}

// The wire commands played into a Web Audio context.
function interpret(ctx, commands) {
  const nodes = new Map([[0, ctx.destination]]);
  const buffers = new Map();
  const make = {
    oscillator: () => ctx.createOscillator(),
    gain: () => ctx.createGain(),
    biquad: () => ctx.createBiquadFilter(),
    waveShaper: () => ctx.createWaveShaper(),
    convolver: () => ctx.createConvolver(),
    analyser: () => ctx.createAnalyser(),
    bufferSource: () => ctx.createBufferSource(),
  };
  for (const c of commands) {
    const node = nodes.get(c.id ?? c.from);
    switch (c.op) {
      case 'create': nodes.set(c.id, make[c.kind]()); break;
      case 'type': node.type = c.type; break;
      case 'curve': node.curve = c.curve.length ? Float32Array.from(c.curve) : null; break;
      case 'buffer': {
        const buffer = ctx.createBuffer(c.data.length, c.data[0].length, c.rate);
        c.data.forEach((samples, i) => buffer.copyToChannel(Float32Array.from(samples), i));
        buffers.set(c.id, buffer);
        break;
      }
      case 'setBuffer': node.buffer = c.buffer === null ? null : buffers.get(c.buffer); break;
      case 'loop': node.loop = c.loop; break;
      case 'normalize': node.normalize = c.normalize; break;
      case 'set': node[c.param].setValueAtTime(c.value, c.time); break;
      case 'connect': {
        const to = nodes.get(c.to);
        node.connect(c.param ? to[c.param] : to);
        break;
      }
      case 'disconnect': node.disconnect(); break;
      case 'start': node.start(c.when); break;
      case 'stop': node.stop(c.when); break;
      default: throw new Error(`unknown op ${c.op}`);
    }
  }
}

async function referenceRender({ channels, frames, rate, commands }) {
  const ctx = new OfflineAudioContext(channels, frames, rate);
  interpret(ctx, commands);
  const rendered = await ctx.startRendering();
  return Array.from({ length: channels }, (_, c) => rendered.getChannelData(c));
}

/**
 * A context that records what the page's graph code does as wire commands
 * (only what graph.js uses), so the voice can be built by its own code for
 * the engine while the same code builds it in the reference context.
 */
function recordingContext() {
  const commands = [];
  let nextId = 1;
  const param = (id, name) => ({
    setValueAtTime: (value, time) => commands.push({ op: 'set', id, param: name, value, time }),
  });
  const node = (kind, params = []) => {
    const id = nextId++;
    commands.push({ op: 'create', id, kind });
    const n = {
      id,
      connect(to) {
        commands.push(to.paramOf ? { op: 'connect', from: id, to: to.paramOf, param: to.name } : { op: 'connect', from: id, to: to.id });
      },
      disconnect: () => commands.push({ op: 'disconnect', from: id }),
      start: (when = 0) => commands.push({ op: 'start', id, when }),
      stop: (when = 0) => commands.push({ op: 'stop', id, when }),
    };
    for (const name of params) n[name] = { ...param(id, name), paramOf: id, name };
    let type;
    Object.defineProperty(n, 'type', {
      get: () => type,
      set: (value) => { type = value; commands.push({ op: 'type', id, type: value }); },
    });
    Object.defineProperty(n, 'curve', { set: (c) => { commands.push({ op: 'curve', id, curve: Array.from(c) }); } });
    Object.defineProperty(n, 'normalize', { set: (v) => { commands.push({ op: 'normalize', id, normalize: v }); } });
    Object.defineProperty(n, 'buffer', { set: (b) => { commands.push({ op: 'setBuffer', id, buffer: b.id }); } });
    n.fftSize = 0;
    return n;
  };
  let nextBuffer = 1;
  return {
    commands,
    currentTime: 0,
    sampleRate: RATE,
    destination: { id: 0 },
    createOscillator: () => node('oscillator', ['frequency', 'detune']),
    createGain: () => node('gain', ['gain']),
    createBiquadFilter: () => node('biquad', ['frequency', 'detune', 'Q']),
    createWaveShaper: () => node('waveShaper'),
    createAnalyser: () => node('analyser'),
    createConvolver: () => node('convolver'),
    createBufferSource: () => node('bufferSource'),
    createBuffer(channels, frames, rate) {
      const data = Array.from({ length: channels }, () => new Float32Array(frames));
      const id = nextBuffer++;
      const buffer = { id, numberOfChannels: channels, length: frames, sampleRate: rate, getChannelData: (c) => data[c] };
      buffer.commit = () => commands.push({ op: 'buffer', id, rate, data: data.map((d) => Array.from(d)) });
      return buffer;
    },
  };
}

// ---- inputs shared by both renderers ----------------------------------------

const distortionCurve = (amount, points = 22050) =>
  Array.from({ length: points }, (_, i) => Math.fround(Math.tanh(((2 * i) / points - 1) * (1 + amount * 10))));

function noiseImpulse(seconds, channels, seed) {
  const random = seededRandom(seed);
  const span = RATE * seconds;
  const frames = Math.floor(span);
  return Array.from({ length: channels }, () =>
    Array.from({ length: frames }, (_, i) => Math.fround((2 * random() - 1) * Math.exp(-(i / span) * 8))));
}

// Times the page schedules at: the context's current time is always a quantum boundary.
const quantumTime = (q) => (q * 128) / RATE;

const osc = (id, type, freq, extra = []) => [
  { op: 'create', id, kind: 'oscillator' },
  { op: 'type', id, type },
  { op: 'set', id, param: 'frequency', value: freq, time: 0 },
  ...extra,
  { op: 'start', id, when: 0 },
];

// The LFO as the voice drives it: lfo → depth gain → oscillator frequency.
const lfoGraph = (lfoType, extra = []) => [
  ...osc(1, 'sine', 330),
  ...osc(2, lfoType, 7, extra),
  { op: 'create', id: 3, kind: 'gain' },
  { op: 'set', id: 3, param: 'gain', value: 200, time: 0 },
  { op: 'connect', from: 2, to: 3 },
  { op: 'connect', from: 3, to: 1, param: 'frequency' },
  { op: 'connect', from: 1, to: 0 },
];

// Tolerances. The reference computes oscillators in 32-bit floats (sine from
// its own table or float math) and filters in 32-bit state; the engine keeps
// phase and filter state in doubles. A plain oscillator may so differ by a few
// float steps (1e-5); a frequency-modulated oscillator's phase drifts apart
// by float rounding of the accumulated phase over thousands of frames
// (2e-4 on a full-scale sine over 0.5 s); an FFT convolution differs from
// another FFT convolution by rounding relative to the signal's size (1e-4 of
// the peak).
const TIGHT = 1e-5;
const DRIFT = 2e-4;

const CASES = [
  { name: 'sine from phase 0', frames: 4096, tolerance: TIGHT, commands: [...osc(1, 'sine', 440), { op: 'connect', from: 1, to: 0 }] },
  {
    name: 'sine changing frequency at a frame between quanta',
    frames: 4096,
    tolerance: TIGHT,
    commands: [...osc(1, 'sine', 440, [{ op: 'set', id: 1, param: 'frequency', value: 1250, time: 0.00051 }]), { op: 'connect', from: 1, to: 0 }],
  },
  { name: 'square (band-limited edges), aligned period', frames: 4096, tolerance: TIGHT, commands: [...osc(1, 'square', 1000), { op: 'connect', from: 1, to: 0 }] },
  { name: 'square, unaligned period', frames: 4096, tolerance: TIGHT, commands: [...osc(1, 'square', 1234.5), { op: 'connect', from: 1, to: 0 }] },
  {
    name: 'oscillator at 0 Hz holds its value',
    frames: 2048,
    tolerance: TIGHT,
    commands: [...osc(1, 'sine', 300, [{ op: 'set', id: 1, param: 'frequency', value: 0, time: quantumTime(3) }]), { op: 'connect', from: 1, to: 0 }],
  },
  // The reference renders nothing like a waveform below 0 Hz (a sine stays
  // near 0, a square runs to -15), so a backwards sine is checked against
  // its formula, sin(2π f t) with f < 0, at float precision.
  {
    name: 'negative frequency runs backwards',
    channels: 1,
    frames: 4096,
    tolerance: TIGHT,
    formula: (i) => Math.sin((2 * Math.PI * -700 * i) / RATE),
    commands: [...osc(1, 'sine', -700), { op: 'connect', from: 1, to: 0 }],
  },
  { name: 'frequency above half the rate is clamped', frames: 2048, tolerance: TIGHT, commands: [...osc(1, 'sine', 30000), { op: 'connect', from: 1, to: 0 }] },
  {
    name: 'later of two settings for one moment wins',
    frames: 2048,
    tolerance: TIGHT,
    commands: [...osc(1, 'sine', 300, [
      { op: 'set', id: 1, param: 'frequency', value: 500, time: quantumTime(4) },
      { op: 'set', id: 1, param: 'frequency', value: 900, time: quantumTime(4) },
    ]), { op: 'connect', from: 1, to: 0 }],
  },
  {
    name: 'start and stop at times',
    frames: 4096,
    tolerance: TIGHT,
    commands: [
      { op: 'create', id: 1, kind: 'oscillator' },
      { op: 'start', id: 1, when: 0.01 },
      { op: 'stop', id: 1, when: 0.0501 },
      { op: 'connect', from: 1, to: 0 },
    ],
  },
  {
    // (The reference doubles a connection made twice, against the standard;
    // the engine's single connection is checked in its own tests.)
    name: 'negative gain',
    frames: 2048,
    tolerance: TIGHT,
    commands: [
      ...osc(1, 'sine', 440),
      { op: 'create', id: 2, kind: 'gain' },
      { op: 'set', id: 2, param: 'gain', value: -0.7, time: 0 },
      { op: 'connect', from: 1, to: 2 },
      { op: 'connect', from: 2, to: 0 },
    ],
  },
  {
    name: 'disconnect removes every outgoing connection',
    frames: 1024,
    tolerance: 0,
    commands: [
      ...osc(1, 'sine', 440),
      { op: 'create', id: 2, kind: 'gain' },
      { op: 'connect', from: 1, to: 2 },
      { op: 'connect', from: 1, to: 0 },
      { op: 'connect', from: 2, to: 0 },
      { op: 'disconnect', from: 1 },
    ],
  },
  {
    // Double versus float filter state, on a steady square (see above).
    name: 'biquad low-pass, Q default',
    frames: 8192,
    tolerance: 1e-4,
    commands: [
      ...osc(1, 'square', 220),
      { op: 'create', id: 2, kind: 'biquad' },
      { op: 'type', id: 2, type: 'lowpass' },
      { op: 'set', id: 2, param: 'frequency', value: 800, time: 0 },
      { op: 'connect', from: 1, to: 2 },
      { op: 'connect', from: 2, to: 0 },
    ],
  },
  {
    name: 'biquad with a-rate frequency from an oscillator',
    frames: 8192,
    tolerance: 1e-4,
    commands: [
      ...osc(1, 'square', 220),
      ...osc(3, 'sine', 5),
      { op: 'create', id: 4, kind: 'gain' },
      { op: 'set', id: 4, param: 'gain', value: 600, time: 0 },
      { op: 'create', id: 2, kind: 'biquad' },
      { op: 'set', id: 2, param: 'frequency', value: 1000, time: 0 },
      { op: 'connect', from: 3, to: 4 },
      { op: 'connect', from: 4, to: 2, param: 'frequency' },
      { op: 'connect', from: 1, to: 2 },
      { op: 'connect', from: 2, to: 0 },
    ],
  },
  {
    name: 'wave shaper: interpolated curve, end values beyond ±1',
    frames: 4096,
    tolerance: TIGHT,
    commands: [
      ...osc(1, 'sine', 300),
      { op: 'create', id: 2, kind: 'gain' },
      { op: 'set', id: 2, param: 'gain', value: 1.5, time: 0 },
      { op: 'create', id: 3, kind: 'waveShaper' },
      { op: 'curve', id: 3, curve: [-0.5, 0.25, 0, 0.8, 0.3] },
      { op: 'connect', from: 1, to: 2 },
      { op: 'connect', from: 2, to: 3 },
      { op: 'connect', from: 3, to: 0 },
    ],
  },
  {
    name: 'wave shaper: the distortion curve',
    frames: 4096,
    tolerance: TIGHT,
    commands: [...osc(1, 'sine', 300), { op: 'create', id: 3, kind: 'waveShaper' }, { op: 'curve', id: 3, curve: distortionCurve(0.5) },
      { op: 'connect', from: 1, to: 3 }, { op: 'connect', from: 3, to: 0 }],
  },
  {
    name: 'analyser passes its input',
    frames: 2048,
    tolerance: TIGHT,
    commands: [...osc(1, 'square', 440), { op: 'create', id: 2, kind: 'analyser' }, { op: 'connect', from: 1, to: 2 }, { op: 'connect', from: 2, to: 0 }],
  },
  {
    name: 'buffer source loops the whole buffer, then stops',
    frames: 4096,
    tolerance: 0,
    commands: [
      { op: 'buffer', id: 1, rate: RATE, data: [Array.from({ length: 100 }, (_, i) => Math.fround(Math.sin(i * 0.37)))] },
      { op: 'create', id: 1, kind: 'bufferSource' },
      { op: 'setBuffer', id: 1, buffer: 1 },
      { op: 'loop', id: 1, loop: true },
      { op: 'start', id: 1, when: 0 },
      { op: 'stop', id: 1, when: quantumTime(20) },
      { op: 'connect', from: 1, to: 0 },
    ],
  },
  {
    name: 'convolver: normalized stereo impulse, mono in, two channels out',
    frames: 16384,
    relative: 1e-4,
    commands: [
      ...osc(1, 'square', 330),
      { op: 'buffer', id: 1, rate: RATE, data: noiseImpulse(0.2, 2, 7) },
      { op: 'create', id: 2, kind: 'convolver' },
      { op: 'setBuffer', id: 2, buffer: 1 },
      { op: 'connect', from: 1, to: 2 },
      { op: 'connect', from: 2, to: 0 },
    ],
  },
  {
    name: 'convolver: mono impulse, no normalization, stereo to mono destination',
    channels: 1,
    frames: 8192,
    relative: 1e-4,
    commands: [
      ...osc(1, 'sine', 200),
      { op: 'buffer', id: 1, rate: RATE, data: noiseImpulse(0.05, 1, 3) },
      { op: 'create', id: 2, kind: 'convolver' },
      { op: 'normalize', id: 2, normalize: false },
      { op: 'setBuffer', id: 2, buffer: 1 },
      { op: 'connect', from: 1, to: 2 },
      { op: 'connect', from: 2, to: 0 },
    ],
  },
  // The LFO shapes the voice uses: 0 sine, 1 square, 2 sample and hold (the
  // LFO turns square and halts, and runs on 10 ms after the apply).
  { name: 'LFO shape 0 (sine)', frames: 24000, tolerance: DRIFT, commands: lfoGraph('sine') },
  { name: 'LFO shape 1 (square)', frames: 24000, tolerance: DRIFT, commands: lfoGraph('square') },
  {
    name: 'LFO shape 2 (sample and hold)',
    frames: 24000,
    tolerance: DRIFT,
    commands: lfoGraph('square', [
      { op: 'set', id: 2, param: 'frequency', value: 0, time: quantumTime(40) },
      { op: 'set', id: 2, param: 'frequency', value: 7, time: quantumTime(40) + 0.01 },
    ]),
  },
];

for (const c of CASES) {
  test(`engine matches the reference: ${c.name}`, async () => {
    const request = { channels: c.channels ?? 2, frames: c.frames, rate: RATE, commands: c.commands };
    const mine = engineRender(request);
    const theirs = c.formula
      ? [Float64Array.from({ length: c.frames }, (_, i) => c.formula(i))]
      : await referenceRender(request);
    for (let ch = 0; ch < request.channels; ch += 1) {
      const limit = c.relative !== undefined ? c.relative * peak(theirs[ch]) : c.tolerance;
      const { worst, at } = worstDifference(mine[ch], theirs[ch]);
      assert.ok(worst <= limit, `channel ${ch}: differs by ${worst} at frame ${at} (limit ${limit})`);
    }
    if (c.name.startsWith('disconnect')) assert.equal(peak(mine[0]), 0);
  });
}

// ---- the whole voice, by the page's own graph code -------------------------

const VOICE = {
  oscType: 'sine', lfoType: 'sine', filterType: 'lowpass', freq: 330, lfoRate: 7, modDepth: 200, lfoAmp: 0.4,
  filterCutoff: 2500, reverbGain: 0.4, dryGain: 0.6, output: 0.95,
};

/** Builds the voice with `ctx`'s own nodes; `wet` chooses the live reverb or freeze's copy. */
function buildVoice(ctx, impulseData, { freezeCopy }) {
  const impulse = ctx.createBuffer(impulseData.length, impulseData[0].length, RATE);
  impulseData.forEach((d, c) => impulse.getChannelData(c).set(d));
  impulse.commit?.();
  const convolver = ctx.createConvolver();
  let reverb;
  if (freezeCopy) {
    // As freeze builds it: a plain convolver and the normalization as a gain.
    convolver.normalize = false;
    convolver.buffer = impulse;
    const scale = ctx.createGain();
    scale.gain.setValueAtTime(normalizationScale(impulse), 0);
    convolver.connect(scale);
    reverb = { input: convolver, connect: (node) => scale.connect(node) };
  } else {
    convolver.buffer = impulse;
    reverb = { input: convolver, connect: (node) => convolver.connect(node) };
  }
  const curve = Float32Array.from(distortionCurve(0.5));
  const graph = buildVoiceGraph(ctx, { ...VOICE, curve }, reverb, { analyser: !freezeCopy });
  graph.osc.start(0);
  graph.lfo.start(0);
  return graph;
}

async function compareVoice(channels, frames, freezeCopy, impulseData) {
  const recorder = recordingContext();
  buildVoice(recorder, impulseData, { freezeCopy });
  const mine = engineRender({ channels, frames, rate: RATE, commands: recorder.commands });
  const ctx = new OfflineAudioContext(channels, frames, RATE);
  buildVoice(ctx, impulseData, { freezeCopy });
  const rendered = await ctx.startRendering();
  for (let ch = 0; ch < channels; ch += 1) {
    const theirs = rendered.getChannelData(ch);
    // Frequency modulation drift (DRIFT) through the whole chain, plus FFT
    // rounding of the reverb relative to the signal.
    const limit = DRIFT + 1e-4 * peak(theirs);
    const { worst, at } = worstDifference(mine[ch], theirs);
    assert.ok(worst <= limit, `channel ${ch}: differs by ${worst} at frame ${at} (limit ${limit})`);
  }
  return mine;
}

test('the whole live voice (stereo, normalized reverb) matches the reference', async () => {
  await compareVoice(2, RATE / 2, false, noiseImpulse(0.5, 2, 11));
});

test("freeze's capture (mono, 0.1 s, the copy's reverb) matches the reference and loops", async () => {
  const frames = Math.floor(RATE * 0.1);
  const [captured] = await compareVoice(1, frames, true, noiseImpulse(0.1, 2, 5));
  // The captured tenth of a second looped through the master gain, as freeze plays it.
  const loop = [
    { op: 'buffer', id: 1, rate: RATE, data: [Array.from(captured)] },
    { op: 'create', id: 1, kind: 'bufferSource' },
    { op: 'setBuffer', id: 1, buffer: 1 },
    { op: 'loop', id: 1, loop: true },
    { op: 'create', id: 2, kind: 'gain' },
    { op: 'set', id: 2, param: 'gain', value: 0.95, time: 0 },
    { op: 'connect', from: 1, to: 2 },
    { op: 'connect', from: 2, to: 0 },
    { op: 'start', id: 1, when: 0 },
  ];
  const request = { channels: 2, frames: 3 * frames + 77, rate: RATE, commands: loop };
  const mine = engineRender(request);
  const theirs = await referenceRender(request);
  for (let ch = 0; ch < 2; ch += 1) assert.ok(worstDifference(mine[ch], theirs[ch]).worst <= TIGHT);
});

test('engine_render refuses a bad graph with a reason', () => {
  const run = spawnSync(ENGINE_RENDER, {
    input: JSON.stringify({ channels: 1, frames: 128, rate: RATE, commands: [{ op: 'connect', from: 5, to: 0 }] }),
  });
  assert.equal(run.status, 1);
  assert.match(String(run.stderr), /command 0: unknown node 5/);
});

// ---- the page's own code on the engine, through host_audio.js ---------------

/**
 * The live voice as the page builds it (graph.js, with reverb.js preparing
 * its impulse in slices and switching it in), in `ctx`: a host-backed
 * offline context, whose render request goes to engine_render, or a Web
 * Audio one. The same seeded noise makes the same impulse in both.
 */
async function pageVoice(ctx) {
  const env = fakeEnvironment();
  setPlatform({ random: seededRandom(21) });
  platform.audioContext = ctx;
  const reverb = createReverb(ctx);
  reverb.update(0.5, true);
  const graph = buildVoiceGraph(ctx, { ...VOICE, curve: makeDistortionCurve(0.5) }, reverb);
  for (let i = 0; i < 10000 && (reverb.isPreparing() || !reverb.sounding()); i += 1) {
    env.advance(1);
    await new Promise((done) => setImmediate(done));
  }
  assert.ok(reverb.sounding(), 'the reverb is ready');
  graph.osc.start(0);
  graph.lfo.start(0);
  return ctx.startRendering();
}

test("the page's voice and reverb through host_audio.js render in the engine as in Web Audio", async () => {
  const frames = RATE;
  const requests = [];
  const link = createHostAudio({
    post: async (text) => {
      const request = JSON.parse(text);
      requests.push(request);
      const channels = engineRender(request);
      return JSON.stringify({ rate: request.rate, channels: channels.map((c) => floatsToBase64(Float32Array.from(c))) });
    },
    now: () => platform.now(),
    setTimeout: (callback, ms) => platform.setTimeout(callback, ms),
    clearTimeout: (handle) => platform.clearTimeout(handle),
    error: (...args) => platform.error(...args),
  });
  const mine = await pageVoice(link.createOfflineContext(2, frames, RATE));
  assert.equal(requests.length, 1);
  assert.equal(requests[0].commands.filter((c) => c.op === 'create' && c.kind === 'convolver').length, 1);
  const theirs = await pageVoice(new OfflineAudioContext(2, frames, RATE));
  // The reverb switches its set in over a ramp, which the engine takes in
  // steps of a quantum; that difference rings through the impulse (0.5 s,
  // down to e^-8 at its end). From then on the two must agree as the whole
  // voice does above.
  const from = Math.round(0.56 * RATE);
  for (let ch = 0; ch < 2; ch += 1) {
    const a = mine.getChannelData(ch);
    const b = theirs.getChannelData(ch);
    assert.ok(peak(b.subarray(from)) > 0.1, 'the voice sounds');
    const limit = 2 * DRIFT + 1e-4 * peak(b);
    const { worst, at } = worstDifference(a.subarray(from), b.subarray(from));
    assert.ok(worst <= limit, `channel ${ch}: differs by ${worst} at frame ${from + at} (limit ${limit})`);
    // Before that, the ramp's steps are all that differ: a small part of the wet sound.
    const early = worstDifference(a.subarray(0, from), b.subarray(0, from));
    assert.ok(early.worst <= 0.05 * peak(b), `channel ${ch}: differs by ${early.worst} at frame ${early.at} before the ramp rang out`);
  }
});
