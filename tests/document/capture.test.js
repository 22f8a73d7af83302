// SPDX-License-Identifier: GPL-3.0-or-later
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { resolveObjectURL } from 'node:buffer';
import { AudioContext, AudioWorkletNode as RealWorkletNode } from 'node-web-audio-api';
import { fakeEnvironment } from './fake_env.js';
import { parseWav } from './wav_reader.js';
import { setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import { defineCaptureProcessor, CAPTURE_PROCESSOR_NAME } from '../../document/control/capture_processor.js';
import {
  attachRecorder, finishTakesNow, registerCaptureHandlers, NO_OSC_MESSAGE,
} from '../../document/control/capture.js';
import { recordingFileName } from '../../document/control/wav.js';

/** Lets queued promise jobs and port deliveries (a task each) run. */
async function settle() {
  for (let i = 0; i < 4; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

// ---- The processor, driven by hand ------------------------------------------

class HandPort {
  constructor() { this.sent = []; }
  postMessage(message) { this.sent.push(message); }
}
class HandBase {
  constructor() { this.port = new HandPort(); }
}
const HandProcessor = defineCaptureProcessor(HandBase);

function handProcessor(blockFrames) {
  const p = new HandProcessor({ processorOptions: { channels: 2, blockFrames } });
  return p;
}

/** Runs one render quantum of `frames` frames with the given input channels. */
function quantum(p, channels, frames = channels[0]?.length ?? 3) {
  return p.process([channels], [[new Float32Array(frames)]]);
}

const ramp = (from, n) => Float32Array.from({ length: n }, (_, i) => from + i);

test('the processor interleaves its input into blocks and flushes the rest at stop', () => {
  const p = handProcessor(4);
  p.command({ type: 'start', id: 7, maxFrames: 1000 });
  for (let q = 0; q < 3; q += 1) assert.equal(quantum(p, [ramp(q * 3, 3), ramp(100 + q * 3, 3)]), true);
  p.command({ type: 'stop', id: 7 });
  const types = p.port.sent.map((m) => m.type);
  assert.deepEqual(types, ['data', 'data', 'data', 'end']);
  assert.deepEqual(p.port.sent.map((m) => m.id), [7, 7, 7, 7]);
  assert.deepEqual(p.port.sent.slice(0, 3).map((m) => m.samples.length), [8, 8, 2]);
  const samples = p.port.sent.slice(0, 3).flatMap((m) => [...m.samples]);
  assert.deepEqual(samples, [...ramp(0, 9)].flatMap((v) => [v, v + 100]));
  assert.equal(p.port.sent[3].frames, 9);
});

test('the processor records what its input carries, and never more than the take may hold', async (t) => {
  const cases = [
    { name: 'mono input feeds both channels', input: [ramp(1, 3)], expect: [1, 1, 2, 2, 3, 3] },
    { name: 'no active input is silence', input: [], frames: 3, expect: [0, 0, 0, 0, 0, 0] },
    { name: 'the frame limit cuts the take', input: [ramp(1, 3), ramp(5, 3)], maxFrames: 2, expect: [1, 5, 2, 6] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = handProcessor(16);
      p.command({ type: 'start', id: 1, maxFrames: c.maxFrames ?? 100 });
      quantum(p, c.input, c.frames);
      quantum(p, c.input, c.frames ? c.frames : undefined);
      p.command({ type: 'stop', id: 1 });
      const data = p.port.sent.filter((m) => m.type === 'data').flatMap((m) => [...m.samples]);
      assert.deepEqual(data.slice(0, c.expect.length), c.expect);
      if (c.maxFrames) assert.equal(data.length, c.maxFrames * 2);
    });
  }
});

test('the processor keeps takes apart: a stale stop is ignored, a new start ends the old take', () => {
  const p = handProcessor(16);
  quantum(p, [ramp(0, 3)]); // idle: nothing recorded
  p.command({ type: 'start', id: 1, maxFrames: 100 });
  quantum(p, [ramp(1, 3)]);
  p.command({ type: 'stop', id: 9 });
  p.command({ type: 'start', id: 2, maxFrames: 100 });
  quantum(p, [ramp(4, 3)]);
  p.command({ type: 'stop', id: 2 });
  assert.deepEqual(
    p.port.sent.map((m) => [m.type, m.id, m.samples ? m.samples[0] : m.frames]),
    [['data', 1, 1], ['end', 1, 3], ['data', 2, 4], ['end', 2, 3]],
  );
});

// ---- The document side, with a hand-driven worklet --------------------------

/**
 * A context whose worklet evaluates the real processor module text and runs
 * its processor by hand; ports deliver on a later task, as real ports do.
 */
function handContext(sampleRate = 48000) {
  const ctx = { sampleRate, destination: { name: 'destination' }, nextPort: null };
  ctx.audioWorklet = {
    addModule: async (url) => {
      const code = await resolveObjectURL(url).text();
      const registered = {};
      const Base = class { constructor() { this.port = ctx.nextPort; } };
      new Function('registerProcessor', 'AudioWorkletProcessor', code)(
        (name, cls) => { registered[name] = cls; },
        Base,
      );
      ctx.processorClass = registered[CAPTURE_PROCESSOR_NAME];
    },
  };
  return ctx;
}

class HandWorkletNode {
  constructor(ctx, name, options) {
    assert.equal(name, CAPTURE_PROCESSOR_NAME);
    this.options = options;
    this.connections = [];
    const later = (port) => (message) => setTimeout(() => port.onmessage?.({ data: message }), 0);
    const processorPort = { onmessage: null };
    this.port = { onmessage: null, postMessage: later(processorPort) };
    processorPort.postMessage = later(this.port);
    ctx.nextPort = processorPort;
    // Small blocks, so that a few frames make several of them.
    this.processor = new ctx.processorClass({ ...options, processorOptions: { ...options.processorOptions, blockFrames: 4 } });
  }
  connect(target) { this.connections.push(target); }
}

function fakeOutput() {
  return { connected: [], connect(target) { this.connected.push(target); } };
}

const realWorkletNode = globalThis.AudioWorkletNode;
afterEach(() => { globalThis.AudioWorkletNode = realWorkletNode; });

function setupHand() {
  const env = fakeEnvironment();
  let wall = Date.parse('2025-01-31T14:05:09.123Z');
  setPlatform({ dateNow: () => wall });
  globalThis.AudioWorkletNode = HandWorkletNode;
  const ctx = handContext();
  registerCaptureHandlers();
  const click = () => env.byId('recordToggle').click();
  const texts = () => [env.byId('recordToggle').textContent, env.byId('recordStatus').textContent];
  return { env, ctx, click, texts, setWall: (iso) => { wall = Date.parse(iso); } };
}

async function downloadedWav(env, index) {
  const { blob, fileName } = env.downloads[index];
  return { fileName, wav: parseWav(new Uint8Array(await blob.arrayBuffer())) };
}

test('Start Recording before the oscillator runs shows the message and starts nothing', async () => {
  const { env, ctx, click, texts } = setupHand();
  env.byId('recordToggle').textContent = 'Start Recording';
  env.byId('recordStatus').textContent = 'Not recording';
  attachRecorder(ctx, fakeOutput());
  await settle();
  click();
  assert.deepEqual(env.alerts, [NO_OSC_MESSAGE]);
  assert.equal(state.isRecording, false);
  assert.deepEqual(texts(), ['Start Recording', 'Not recording']);
  env.advance(1000);
  await settle();
  assert.equal(state.recorder.node.processor.take, null, 'the tap records nothing');
  assert.deepEqual(env.downloads, []);
});

test('a take shows its clock, and its stop saves a float WAV named after the stop time', async () => {
  const { env, ctx, click, texts, setWall } = setupHand();
  const output = fakeOutput();
  attachRecorder(ctx, output);
  await settle();
  const { node } = state.recorder;
  assert.deepEqual(output.connected, [node], 'the graph output feeds the tap');
  assert.deepEqual(node.connections, [ctx.destination], 'the tap is pulled by the destination');

  state.isOscPlaying = true;
  env.now = 5000;
  click();
  assert.deepEqual(texts(), ['Stop Recording', 'Recording... 0s']);
  assert.equal(state.recordStartTime, 5000);
  await settle();
  node.processor.process([[ramp(1, 3), ramp(11, 3)]], [[new Float32Array(3)]]);
  env.advance(100);
  assert.deepEqual(texts(), ['Stop Recording', 'Recording... 0.1s']);
  env.advance(1200);
  assert.deepEqual(texts(), ['Stop Recording', 'Recording... 1.3s']);
  node.processor.process([[ramp(4, 2), ramp(14, 2)]], [[new Float32Array(2)]]);

  setWall('2025-01-31T14:05:09.123Z');
  click();
  assert.deepEqual(texts(), ['Start Recording', 'Not recording']);
  assert.equal(state.isRecording, false);
  await settle();
  // Audio after the stop is not part of the take.
  node.processor.process([[ramp(90, 3), ramp(90, 3)]], [[new Float32Array(3)]]);
  await settle();
  assert.equal(env.downloads.length, 1);
  const { fileName, wav } = await downloadedWav(env, 0);
  assert.equal(fileName, 'Quenmar_recording_2025-01-31T14-05-09-123Z.wav');
  assert.deepEqual([wav.format, wav.channels, wav.sampleRate, wav.bits, wav.factFrames], [3, 2, 48000, 32, 5]);
  assert.deepEqual([...wav.samples], [1, 11, 2, 12, 3, 13, 4, 14, 5, 15]);
  // The stopped take's clock cancels itself at its next tick.
  env.advance(100);
  assert.deepEqual(texts(), ['Start Recording', 'Not recording']);
});

test('before the window goes, a take in progress ends and its file is handed over first', async () => {
  const { env, ctx, texts } = setupHand();
  attachRecorder(ctx, fakeOutput());
  await settle();
  const { node } = state.recorder;
  state.isOscPlaying = true;
  env.byId('recordToggle').click();
  await settle();
  node.processor.process([[ramp(1, 3), ramp(11, 3)]], [[new Float32Array(3)]]);

  assert.equal(await finishTakesNow(), 1, 'one file handed over');
  assert.deepEqual(texts(), ['Start Recording', 'Not recording']);
  assert.equal(env.downloads.length, 1);
  const { wav } = await downloadedWav(env, 0);
  assert.deepEqual([...wav.samples], [1, 11, 2, 12, 3, 13]);
  assert.equal(await finishTakesNow(), 0, 'nothing left to hand over');
});

test('a full disk stops the take at once, and the player is told why and where the rest is', async () => {
  const { env, ctx, click, texts } = setupHand();
  const requests = [];
  setPlatform({
    takeRequest: async (path, body) => {
      requests.push(path);
      if (path === 'start') return { status: 200, text: '1' };
      if (path === '1/append') {
        return requests.length === 2 ? { status: 200, text: '' } : { status: 507, text: 'No space left on device' };
      }
      return { status: 200, text: `/home/p/Downloads/${recordingFileName(new Date(Number(body)))}` };
    },
  });
  attachRecorder(ctx, fakeOutput());
  await settle();
  const { processor } = state.recorder.node;
  state.isOscPlaying = true;
  click();
  await settle();
  // Blocks of 4 frames: 3 quanta of 3 frames post two blocks.
  for (let q = 0; q < 3; q += 1) processor.process([[ramp(q * 3, 3), ramp(q * 3, 3)]], [[new Float32Array(3)]]);
  for (let i = 0; i < 10 && env.alerts.length === 0; i += 1) await settle();
  assert.equal(state.isRecording, false);
  assert.deepEqual(texts(), ['Start Recording', 'Not recording']);
  assert.equal(processor.take, null, 'the tap stopped recording');
  assert.equal(requests.at(-1), '1/finish');
  assert.deepEqual(env.alerts, [
    'The recording stopped: No space left on device. What was recorded until then is in '
    + '/home/p/Downloads/Quenmar_recording_2025-01-31T14-05-09-123Z.wav.',
  ]);
  assert.deepEqual(env.downloads, []);
});

test('a take goes on in one file when the voice moves to a fresh context: silence fills the gap', async () => {
  const { env, ctx, click } = setupHand();
  const sent = [];
  setPlatform({
    takeRequest: async (path, body) => {
      if (path === 'start') return { status: 200, text: '1' };
      if (path === '1/append') sent.push(...new Float32Array(body.buffer, body.byteOffset, body.length));
      return { status: 200, text: `/d/${body}` };
    },
  });
  attachRecorder(ctx, fakeOutput());
  await settle();
  state.isOscPlaying = true;
  click();
  await settle();
  const before = state.recorder.node.processor;
  // Two quanta of 2 frames: one block of 4.
  for (let q = 0; q < 2; q += 1) before.process([[ramp(1 + q * 2, 2), ramp(1 + q * 2, 2)]], [[new Float32Array(2)]]);
  await settle();
  // The sound server went away; 0.1 s later the voice moves to a fresh context.
  state.isOutputLost = true;
  env.advance(100);
  const fresh = handContext(ctx.sampleRate);
  attachRecorder(fresh, fakeOutput());
  state.isOutputLost = false;
  await settle();
  assert.equal(state.isRecording, true, 'the take goes on');
  const after = state.recorder.node.processor;
  assert.notEqual(after, before);
  after.process([[ramp(7, 4), ramp(7, 4)]], [[new Float32Array(4)]]);
  click();
  for (let i = 0; i < 10 && !env.alerts.length && sent.length < 8 + 9600 + 8; i += 1) await settle();
  await settle();
  assert.deepEqual(env.alerts, []);
  const gap = 0.1 * ctx.sampleRate;
  assert.equal(sent.length, (4 + gap + 4) * 2);
  assert.deepEqual(sent.slice(0, 8), [1, 1, 2, 2, 3, 3, 4, 4]);
  assert.ok(sent.slice(8, 8 + gap * 2).every((v) => v === 0), 'silence for the gap');
  assert.deepEqual(sent.slice(-8), [7, 7, 8, 8, 9, 9, 10, 10]);
});

test('a take left running stops by itself at 300 s and saves one file', async () => {
  const { env, ctx, click, texts } = setupHand();
  attachRecorder(ctx, fakeOutput());
  await settle();
  state.isOscPlaying = true;
  click();
  await settle();
  env.advance(299_900);
  assert.deepEqual(texts(), ['Stop Recording', 'Recording... 299.9s']);
  assert.equal(state.isRecording, true);
  env.advance(100);
  assert.deepEqual(texts(), ['Start Recording', 'Not recording']);
  await settle();
  assert.equal(env.downloads.length, 1);
  assert.equal(state.recorder.node.processor.take, null);
});

test('two takes in a row give two files; the second holds none of the first', async () => {
  const { env, ctx, click, setWall } = setupHand();
  attachRecorder(ctx, fakeOutput());
  await settle();
  const run = (value) => state.recorder.node.processor.process([[Float32Array.of(value)]], [[new Float32Array(1)]]);
  state.isOscPlaying = true;
  click(); await settle(); run(1);
  setWall('2025-01-01T00:00:00.000Z');
  click();
  // A new take at once, before the first one's end has come back.
  click(); await settle(); run(2);
  setWall('2025-01-01T00:00:01.500Z');
  click();
  await settle();
  const files = await Promise.all([0, 1].map((i) => downloadedWav(env, i)));
  assert.deepEqual(files.map((f) => f.fileName), [
    'Quenmar_recording_2025-01-01T00-00-00-000Z.wav',
    'Quenmar_recording_2025-01-01T00-00-01-500Z.wav',
  ]);
  assert.deepEqual(files.map((f) => [...f.wav.samples]), [[1, 1], [2, 2]]);
});

test('a tap that cannot be made is reported; the graph is left alone and no take starts', async () => {
  const { env, click, texts } = setupHand();
  const failure = new Error('no worklet here');
  const ctx = { sampleRate: 48000, destination: {}, audioWorklet: { addModule: async () => { throw failure; } } };
  const output = fakeOutput();
  attachRecorder(ctx, output);
  await settle();
  assert.deepEqual(output.connected, []);
  assert.deepEqual(env.errors, [['Audio capture setup failed:', failure]]);
  state.isOscPlaying = true;
  env.byId('recordToggle').textContent = 'Start Recording';
  click();
  assert.equal(state.isRecording, false);
  assert.equal(texts()[0], 'Start Recording');
  assert.equal(env.errors.length, 2);
  assert.equal(env.errors[1][0], 'Recording failed:');
});

// ---- A real audio context ----------------------------------------------------

test('a take runs on across an oscillator stop: it holds the old graph, then the new one', async () => {
  const env = fakeEnvironment();
  setPlatform({ dateNow: () => Date.now() });
  globalThis.AudioWorkletNode = RealWorkletNode;
  registerCaptureHandlers();
  const ctx = new AudioContext({ sinkId: { type: 'none' } });
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Waits for the audio clock rather than the wall clock, so a loaded machine
  // still renders each phase of the take.
  const render = async (seconds) => {
    const until = ctx.currentTime + seconds;
    for (let i = 0; i < 500 && ctx.currentTime < until; i += 1) await wait(20);
  };
  const graph = (level) => {
    const source = ctx.createConstantSource();
    source.offset.value = level;
    const output = ctx.createGain();
    source.connect(output);
    output.connect(ctx.destination);
    source.start();
    attachRecorder(ctx, output);
    return source;
  };
  try {
    const first = graph(0.25);
    await state.recorder.ready;
    state.isOscPlaying = true;
    env.byId('recordToggle').click();
    await render(0.4);
    // The oscillator stop: the old voice ends and a new graph is attached.
    first.stop();
    graph(0.5);
    await render(0.4);
    env.byId('recordToggle').click();
    for (let i = 0; i < 100 && env.downloads.length === 0; i += 1) await wait(20);
    assert.equal(env.downloads.length, 1);
    const { wav } = await downloadedWav(env, 0);
    assert.equal(wav.sampleRate, ctx.sampleRate);
    assert.equal(wav.channels, 2);
    const left = wav.samples.filter((_, i) => i % 2 === 0);
    const right = wav.samples.filter((_, i) => i % 2 === 1);
    assert.deepEqual([...left], [...right], 'mono output feeds both channels alike');
    const levels = [...new Set(left)];
    assert.ok(levels.includes(0.25) && levels.includes(0.5), `levels ${levels}`);
    assert.ok(left.indexOf(0.25) < left.indexOf(0.5), 'the old graph first, then the new one');
    assert.ok(left.length <= 4 * ctx.sampleRate, `${left.length} frames for a take of about 0.8 s`);
  } finally {
    await ctx.close();
  }
});
