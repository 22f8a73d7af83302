// SPDX-License-Identifier: GPL-3.0-or-later
// The page's contexts on the host's engine (host_audio.js) against a fake
// host: the one batch per task and its commands, Web Audio's rules the page
// relies on, buffers, the clock, refusals, and which nodes are released when.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnvironment } from './fake-env.js';
import { fakeHostAudio, settle } from './fake-host-audio.js';
import { base64ToFloats, floatsToBase64, REFUSED_PREFIX } from '../../document/host_audio.js';
import { releasableNodes, soundingUntil } from '../../document/audio_lifetimes.js';
import { buildVoiceGraph } from '../../document/engine/graph.js';
import { createReverb } from '../../document/engine/reverb.js';

function page(options) {
  const env = fakeEnvironment();
  const host = fakeHostAudio(options);
  const ctx = host.link.createContext();
  return { env, host, ctx };
}

const VALUES = {
  oscType: 'sine', lfoType: 'square', filterType: 'lowpass', freq: 330, lfoRate: 7, modDepth: 200, lfoAmp: 0.4,
  filterCutoff: 2500, curve: Float32Array.of(-1, 0.5, 1), reverbGain: 0.4, dryGain: 0.6, output: 0.95,
};

test("the voice graph of graph.js goes out as one batch of exactly the engine's commands", async () => {
  const { host, ctx } = page();
  const reverb = createReverb(ctx);
  const graph = buildVoiceGraph(ctx, VALUES, reverb);
  graph.osc.start();
  graph.lfo.start();
  assert.equal(host.messages.length, 0, 'nothing goes out within the task');
  await settle();
  assert.equal(host.messages.length, 1);
  const set = (id, param, value) => ({ op: 'set', id, param, value, time: 0 });
  assert.deepEqual(host.messages[0], {
    op: 'batch',
    commands: [
      { op: 'create', id: 1, kind: 'gain' }, // the reverb's input
      { op: 'create', id: 2, kind: 'oscillator' }, { op: 'type', id: 2, type: 'sine' }, set(2, 'frequency', 330),
      { op: 'create', id: 3, kind: 'oscillator' }, { op: 'type', id: 3, type: 'square' }, set(3, 'frequency', 7),
      { op: 'create', id: 4, kind: 'gain' }, set(4, 'gain', 200),
      { op: 'create', id: 5, kind: 'gain' }, set(5, 'gain', 0.4),
      { op: 'create', id: 6, kind: 'biquad' }, { op: 'type', id: 6, type: 'lowpass' }, set(6, 'frequency', 2500),
      { op: 'create', id: 7, kind: 'waveShaper' }, { op: 'curve', id: 7, curve: [-1, 0.5, 1] },
      { op: 'create', id: 8, kind: 'analyser' },
      { op: 'create', id: 9, kind: 'gain' }, set(9, 'gain', 0.4),
      { op: 'create', id: 10, kind: 'gain' }, set(10, 'gain', 0.6),
      { op: 'create', id: 11, kind: 'gain' }, set(11, 'gain', 0.95),
      { op: 'connect', from: 3, to: 4 },
      { op: 'connect', from: 4, to: 2, param: 'frequency' },
      { op: 'connect', from: 3, to: 5 },
      { op: 'connect', from: 5, to: 11, param: 'gain' },
      { op: 'connect', from: 2, to: 7 },
      { op: 'connect', from: 7, to: 6 },
      { op: 'connect', from: 6, to: 8 },
      { op: 'connect', from: 8, to: 10 },
      { op: 'connect', from: 8, to: 1 },
      { op: 'connect', from: 10, to: 11 },
      { op: 'connect', from: 9, to: 11 },
      { op: 'connect', from: 11, to: 0 },
      { op: 'start', id: 2, when: 0 },
      { op: 'start', id: 3, when: 0 },
    ],
  });
  // A later task is a batch of its own; ids go on across contexts.
  const other = host.link.createContext();
  other.createGain();
  await settle();
  assert.deepEqual(host.messages[1].commands, [{ op: 'create', id: 12, kind: 'gain' }]);
});

test("parameters, connections and sources keep Web Audio's rules", async () => {
  const { host, ctx } = page();
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  const shaper = ctx.createWaveShaper();
  await settle();
  host.messages.length = 0;

  // setValueAtTime gives the parameter back; value is the value set; defaults as in Web Audio.
  assert.equal(osc.frequency.value, 440);
  assert.equal(ctx.createBiquadFilter().Q.value, 1);
  assert.equal(gain.gain.setValueAtTime(0.25, 1.5), gain.gain);
  assert.equal(gain.gain.value, 0.25);
  assert.throws(() => gain.gain.setValueAtTime(1, -1), RangeError);
  assert.throws(() => gain.gain.setValueAtTime(Number.NaN, 0), TypeError);
  // A ramp is set as steps, one per quantum, ending on its value at its end.
  gain.gain.linearRampToValueAtTime(0.75, 1.5 + 384 / 48000);
  assert.equal(gain.gain.value, 0.75);

  // Connecting twice changes nothing; connect gives the node back, not a parameter.
  assert.equal(osc.connect(gain), gain);
  assert.equal(osc.connect(gain), gain);
  assert.equal(osc.connect(gain.gain), undefined);
  osc.connect(shaper);
  assert.throws(() => gain.connect(osc), { name: 'IndexSizeError' }, 'a source has no input');
  assert.throws(() => gain.connect(host.link.createContext().createGain()), { name: 'InvalidAccessError' });
  // Disconnecting one target, then all; a target not connected throws.
  osc.disconnect(gain.gain);
  assert.throws(() => osc.disconnect(gain.gain), { name: 'InvalidAccessError' });
  osc.disconnect(gain);
  osc.disconnect();
  osc.disconnect(); // nothing connected: nothing sent

  // A second start throws, as does a stop before the start.
  assert.throws(() => osc.stop(), { name: 'InvalidStateError' });
  osc.start(0.5);
  assert.throws(() => osc.start(), { name: 'InvalidStateError' });
  osc.stop(2);

  // The curve is copied when set.
  const curve = Float32Array.of(-1, 0.1, 1);
  shaper.curve = curve;
  curve[1] = 0.9;
  assert.equal(shaper.curve[1], Math.fround(0.1));
  shaper.curve = null;
  await settle();

  assert.equal(host.messages.length, 1);
  const ids = { osc: osc._id, gain: gain._id, shaper: shaper._id };
  const ramp = (value, time) => ({ op: 'set', id: ids.gain, param: 'gain', value, time });
  // (Times and values to nine decimals: a ramp's steps are computed.)
  const rounded = (c) => (c.op === 'set' ? { ...c, value: Number(c.value.toFixed(9)), time: Number(c.time.toFixed(9)) } : c);
  assert.deepEqual(host.messages[0].commands.filter((c) => c.op !== 'create').map(rounded), [
    ramp(0.25, 1.5),
    ramp(0.416666667, 1.502666667), ramp(0.583333333, 1.505333333), ramp(0.75, 1.508),
    { op: 'connect', from: ids.osc, to: ids.gain },
    { op: 'connect', from: ids.osc, to: ids.gain, param: 'gain' },
    { op: 'connect', from: ids.osc, to: ids.shaper },
    { op: 'disconnect', from: ids.osc, to: ids.gain, param: 'gain' },
    { op: 'disconnect', from: ids.osc, to: ids.gain },
    { op: 'disconnect', from: ids.osc },
    { op: 'start', id: ids.osc, when: 0.5 },
    { op: 'stop', id: ids.osc, when: 2 },
    { op: 'curve', id: ids.shaper, curve: [-1, 0.100000001, 1] },
    { op: 'curve', id: ids.shaper, curve: [] },
  ]);
  // The curve's nine digits give the float back.
  assert.equal(Math.fround(0.100000001), Math.fround(0.1));
});

test('buffers: Web Audio\'s surface, sent once as base64 when a live node first uses them, and as data in a render', async () => {
  const { host, ctx } = page();
  const impulse = ctx.createBuffer(2, 4, 48000);
  impulse.copyToChannel(Float32Array.of(1, 2, 3, 4), 0);
  impulse.copyToChannel(Float32Array.of(9, 8), 1, 1);
  assert.deepEqual([impulse.length, impulse.numberOfChannels, impulse.sampleRate, impulse.duration], [4, 2, 48000, 4 / 48000]);
  assert.deepEqual(Array.from(impulse.getChannelData(1)), [0, 9, 8, 0]);
  const out = new Float32Array(2);
  impulse.copyFromChannel(out, 0, 2);
  assert.deepEqual(Array.from(out), [3, 4]);
  assert.throws(() => impulse.getChannelData(2), { name: 'IndexSizeError' });

  const unused = ctx.createBuffer(1, 8, 48000);
  await settle();
  assert.equal(host.messages.length, 0, 'a buffer no node uses is not sent');
  void unused;

  const first = ctx.createConvolver();
  first.normalize = false;
  first.buffer = impulse;
  const second = ctx.createConvolver();
  second.buffer = impulse;
  await settle();
  const commands = host.messages[0].commands;
  const uploads = commands.filter((c) => c.op === 'buffer');
  assert.equal(uploads.length, 1, 'two nodes, one upload');
  assert.deepEqual(uploads[0], {
    op: 'buffer', id: impulse._id, rate: 48000, data64: [floatsToBase64(Float32Array.of(1, 2, 3, 4)), floatsToBase64(Float32Array.of(0, 9, 8, 0))],
  });
  assert.deepEqual(Array.from(base64ToFloats(uploads[0].data64[0])), [1, 2, 3, 4]);
  const order = commands.map((c) => c.op).filter((op) => op !== 'create');
  assert.deepEqual(order, ['normalize', 'buffer', 'setBuffer', 'setBuffer'], 'normalize comes before its buffer');

  // A render carries the data of a buffer the engine does not hold and names the one it holds.
  const offline = host.link.createOfflineContext(1, 6, 48000);
  const heard = offline.createBuffer(1, 2, 48000);
  heard.copyToChannel(Float32Array.of(0.5, 0.25), 0);
  const a = offline.createConvolver();
  a.buffer = heard;
  const b = offline.createConvolver();
  b.buffer = impulse;
  a.connect(offline.destination);
  const rendered = await offline.startRendering();
  assert.deepEqual(host.renders[0], {
    op: 'render', channels: 1, frames: 6, rate: 48000,
    commands: [
      { op: 'create', id: 1, kind: 'convolver' },
      { op: 'buffer', id: heard._id, rate: 48000, data64: [floatsToBase64(Float32Array.of(0.5, 0.25))] },
      { op: 'setBuffer', id: 1, buffer: heard._id },
      { op: 'create', id: 2, kind: 'convolver' },
      { op: 'setBuffer', id: 2, buffer: impulse._id },
      { op: 'connect', from: 1, to: 0 },
    ],
  });
  assert.deepEqual(Array.from(rendered.getChannelData(0)), [0, 1, 2, 3, 4, 5]);
  await assert.rejects(offline.startRendering(), { name: 'InvalidStateError' });

  // Collected, a sent buffer is released in the engine; an unsent one never was there.
  host.collect(impulse, heard);
  await settle();
  assert.deepEqual(host.messages.at(-1).commands, [{ op: 'releaseBuffer', id: impulse._id }]);
});

test('a buffer encoded ahead is sent as encoded, unless its samples were handed out since', async () => {
  const { host, ctx } = page();
  const cases = [
    { name: 'untouched since', touch: () => {}, expect: [1, 2] },
    { name: 'written through getChannelData since', touch: (b) => { b.getChannelData(0)[1] = 7; }, expect: [1, 7] },
    { name: 'written by copyToChannel since', touch: (b) => b.copyToChannel(Float32Array.of(5), 0), expect: [5, 2] },
  ];
  for (const c of cases) {
    const buffer = ctx.createBuffer(1, 2, 48000);
    buffer.copyToChannel(Float32Array.of(1, 2), 0);
    const steps = [...buffer.prepareUpload()];
    assert.equal(steps.length, 1, 'one step per channel');
    c.touch(buffer);
    ctx.createConvolver().buffer = buffer;
    await settle();
    const upload = host.commands().find((command) => command.op === 'buffer' && command.id === buffer._id);
    assert.deepEqual(Array.from(base64ToFloats(upload.data64[0])), c.expect, c.name);
  }
});

test('the clock: the last reply plus the page clock since, never behind it; the rate reported moves listeners', async () => {
  const { env, host, ctx } = page({ rate: 44100 });
  const rates = [];
  host.link.onRateChange((report) => rates.push(report));
  assert.equal(ctx.sampleRate, 48000, 'provisional until the host tells');
  env.now = 1000;
  host.time = 12.5;
  await host.link.askState();
  assert.deepEqual(rates, [{ rate: 44100, time: 12.5 }]);
  assert.equal(ctx.currentTime, 12.5);
  env.now = 1250;
  assert.equal(ctx.currentTime, 12.75);
  // The host's event moves it too; a page clock that went back never puts it behind.
  host.link.noteEngine({ rate: 44100, time: 20 });
  env.now = 1000;
  assert.equal(ctx.currentTime, 20);
  assert.equal(rates.length, 1, 'the same rate again moves no one');
  assert.equal(host.link.createContext().sampleRate, 44100);
});

test('a refused batch is logged with its reason and throws into no caller; the rest goes again without the command refused', async () => {
  const { env, host, ctx } = page({ refuse: (m) => (m.op === 'batch' && m.commands.some((c) => c.value === 2) ? 'command 1: the value is out of range' : null) });
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(2, 0);
  gain.connect(ctx.destination);
  await settle();
  await settle();
  assert.deepEqual(env.errors, [[REFUSED_PREFIX, 'command 1: the value is out of range']]);
  assert.deepEqual(host.commands(), [{ op: 'create', id: gain._id, kind: 'gain' }, { op: 'connect', from: gain._id, to: 0 }]);
  // A refusal naming no command leaves that batch out, and the next task's batch goes out.
  const refusing = page({ refuse: (m) => (m.commands.length === 1 ? 'the engine is gone' : null) });
  refusing.ctx.createGain();
  await settle();
  refusing.ctx.createGain().connect(refusing.ctx.destination);
  await settle();
  assert.deepEqual(refusing.env.errors, [[REFUSED_PREFIX, 'the engine is gone']]);
  assert.equal(refusing.host.batches.length, 1);
});

// ---- lifetimes ----------------------------------------------------------------

const node = (kind, extra = {}) => ({ kind, referenced: false, started: false, stopAt: null, tail: 0, fedUntil: -Infinity, ...extra });

test('which nodes can sound until when, and which can go', () => {
  const cases = [
    { name: 'a source playing keeps what it feeds', nodes: { 1: node('oscillator', { started: true }), 2: node('gain') }, edges: [[1, 2]], now: 5, release: [], until: { 2: Infinity } },
    { name: 'a stopped source and what it fed go once the stop is past', nodes: { 1: node('oscillator', { started: true, stopAt: 3 }), 2: node('gain') }, edges: [[1, 2]], now: 5, release: [1, 2] },
    { name: 'before the stop they wait for it', nodes: { 1: node('oscillator', { started: true, stopAt: 8 }), 2: node('gain') }, edges: [[1, 2]], now: 5, release: [], recheckAt: 8 },
    { name: 'an unreferenced source never started can never sound', nodes: { 1: node('bufferSource') }, edges: [], now: 0, release: [1] },
    { name: 'a referenced source never started may still start', nodes: { 1: node('oscillator', { referenced: true }), 2: node('gain') }, edges: [[1, 2]], now: 9, release: [] },
    { name: 'a referenced gain may be fed yet, so what it feeds stays', nodes: { 1: node('gain', { referenced: true }), 2: node('gain') }, edges: [[1, 2]], now: 9, release: [] },
    { name: 'a convolver rings its tail out after its input stopped', nodes: { 1: node('oscillator', { started: true, stopAt: 2 }), 2: node('convolver', { tail: 1.5 }), 3: node('gain') }, edges: [[1, 2], [2, 3]], now: 3, release: [1], recheckAt: 3.5 },
    { name: 'an input taken away still counts until it was taken', nodes: { 2: node('convolver', { tail: 1, fedUntil: 4 }) }, edges: [], now: 4.5, release: [], recheckAt: 5 },
    { name: 'nodes in a cycle are kept', nodes: { 1: node('gain'), 2: node('gain') }, edges: [[1, 2], [2, 1]], now: 9, release: [] },
  ];
  for (const c of cases) {
    const nodes = new Map(Object.entries(c.nodes).map(([id, n]) => [Number(id), n]));
    const edges = c.edges.map(([from, to]) => ({ from, to }));
    const { release, recheckAt } = releasableNodes(nodes, edges, c.now);
    assert.deepEqual(release, c.release, c.name);
    assert.equal(recheckAt, c.recheckAt ?? null, c.name);
    for (const [id, until] of Object.entries(c.until ?? {})) assert.equal(soundingUntil(nodes, edges).get(Number(id)), until, c.name);
  }
});

test('the host releases a node once the page let it go and it can sound no more, and never a node still heard', async () => {
  const { env, host, ctx } = page();
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  const convolver = ctx.createConvolver();
  const impulse = ctx.createBuffer(1, 48000, 48000); // one second of tail
  convolver.buffer = impulse;
  osc.connect(gain).connect(convolver).connect(ctx.destination);
  osc.start();
  await settle();
  const released = () => host.commands().filter((c) => c.op === 'release').map((c) => c.id);

  // Let go while it plays: all of it sounds on.
  host.collect(gain, convolver);
  await settle();
  assert.deepEqual(released(), []);
  env.now = 2000;
  osc.stop(); // at 2 s of the engine's clock (the estimate)
  await settle();
  assert.deepEqual(released(), [gain._id], 'the gain is silent once the source stopped; the convolver rings on');
  env.advance(999);
  await settle();
  assert.deepEqual(released(), [gain._id]);
  env.advance(2);
  await settle();
  assert.deepEqual(released(), [gain._id, convolver._id], 'the tail has rung out');
  host.collect(osc);
  await settle();
  assert.deepEqual(released(), [gain._id, convolver._id, osc._id]);
  assert.equal(host.engine.nodes.size, 0);
  assert.deepEqual(env.errors, [], 'no command named a released node');
});

test('a disconnected convolver rings out its tail from the disconnect before it goes', async () => {
  const { env, host, ctx } = page();
  const osc = ctx.createOscillator();
  const convolver = ctx.createConvolver();
  convolver.buffer = ctx.createBuffer(2, 24000, 48000);
  osc.connect(convolver);
  convolver.connect(ctx.destination);
  osc.start();
  host.collect(convolver);
  env.now = 1000;
  osc.disconnect();
  await settle();
  const released = () => host.commands().filter((c) => c.op === 'release').map((c) => c.id);
  assert.deepEqual(released(), []);
  env.advance(501);
  await settle();
  assert.deepEqual(released(), [convolver._id]);
});
