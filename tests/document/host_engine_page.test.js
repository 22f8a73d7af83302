// SPDX-License-Identifier: GPL-3.0-or-later
// The page's own code on the host's engine (through a fake host that keeps
// the engine's nodes and buffers and refuses what the engine would): the
// voice and its reverb, freeze's offline render, engine takes, the sound
// output's notices, and a long set that leaves the engine no bigger.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import v8 from 'node:v8';
import vm from 'node:vm';
import { fakeEnvironment } from './fake_env.js';
import { fakeHostAudio, settle } from './fake_host_audio.js';
import { seededRandom } from './offline_render.js';
import { platform, setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import { writeParam } from '../../document/engine/param_model.js';
import { initAudio, onGraphBuilt, toggleOscillator, toggleReverb } from '../../document/engine/voice.js';
import { registerVoiceSwitches } from '../../document/ui/voice_switches.js';
import { toggleFreeze } from '../../document/engine/freeze.js';
import { attachRecorder, registerCaptureHandlers, toggleRecording } from '../../document/control/capture.js';
import { registerSoundOutputHandlers, soundOutputChanged } from '../../document/control/sound_output.js';
import { base64ToFloats } from '../../document/host_audio.js';
import { recordingFileName } from '../../document/control/wav.js';

/** A page on a fake host: the start sequence's voice part, with the capture tap wired. */
function hostPage(options = {}) {
  const env = fakeEnvironment();
  setPlatform({ random: seededRandom(3) });
  const host = fakeHostAudio(options);
  const takes = [];
  setPlatform({
    takeRequest: async (path, body) => {
      takes.push([path, body]);
      if (path === 'start') return { status: 200, text: 't1' };
      return { status: 200, text: `/home/player/Downloads/${recordingFileName(new Date(Number(body)))}` };
    },
  });
  platform.audioContext = platform.createAudioContext();
  onGraphBuilt(attachRecorder);
  registerVoiceSwitches();
  registerCaptureHandlers();
  registerSoundOutputHandlers();
  initAudio();
  return { env, host, takes };
}

/** Runs the page's timers for `ms` in steps, letting each step's batch go out. */
async function run(env, ms, step = 20) {
  for (let t = 0; t < ms; t += step) {
    env.advance(step);
    await settle();
  }
}

const kinds = (host) => host.commands().filter((c) => c.op === 'create').map((c) => c.kind);

test('the voice with its reverb on the engine: one convolver per size holding the impulse itself, sent once', async () => {
  const { env, host } = hostPage();
  await toggleOscillator();
  toggleReverb();
  await run(env, 2000);
  assert.deepEqual(env.errors, []);
  const uploads = host.commands().filter((c) => c.op === 'buffer');
  assert.equal(uploads.length, 1, 'the impulse, once');
  assert.equal(uploads[0].data64.length, 2);
  const impulse = state.reverbCache.get(2);
  assert.deepEqual(base64ToFloats(uploads[0].data64[1]), impulse.getChannelData(1));
  assert.equal(kinds(host).filter((k) => k === 'convolver').length, 1, 'no head, no tail worklet: one convolver');
  const sounding = state.graph.reverb.sounding();
  assert.equal(sounding.impulse, impulse);

  // Another size: a second convolver, a second upload; the first size again finds its impulse sent already.
  writeParam('reverbSize', 1);
  env.byId('reverbSize').dispatch('input');
  state.graph.reverb.update(1, true);
  await run(env, 2000);
  state.graph.reverb.update(2, true);
  await run(env, 2000);
  assert.equal(host.commands().filter((c) => c.op === 'buffer').length, 2);
  assert.equal(kinds(host).filter((k) => k === 'convolver').length, 3);
  assert.deepEqual(env.errors, []);
});

test('freeze renders the copy through the host in one request and loops the result into the live output', async () => {
  const { env, host } = hostPage();
  host.renderSamples = (request) => [Float32Array.from({ length: request.frames }, (_, i) => Math.sin(i / 10))];
  await toggleOscillator();
  await settle();
  await toggleFreeze();
  await settle();
  assert.equal(host.renders.length, 1);
  const request = host.renders[0];
  assert.deepEqual([request.channels, request.frames, request.rate], [1, 4800, 48000]);
  const copyKinds = request.commands.filter((c) => c.op === 'create').map((c) => c.kind);
  assert.equal(copyKinds.includes('analyser'), false);
  assert.equal(request.commands[0].id, 1, "the render's ids are its own");
  assert.equal(env.byId('freezeToggle').textContent, 'Unfreeze');
  const loop = host.commands().filter((c) => c.op === 'loop');
  assert.deepEqual(loop.map((c) => c.loop), [true]);
  const upload = host.commands().filter((c) => c.op === 'buffer').at(-1);
  assert.deepEqual(Array.from(base64ToFloats(upload.data64[0]).subarray(0, 3)), [0, Math.fround(Math.sin(0.1)), Math.fround(Math.sin(0.2))]);
  const { osc } = state.graph;
  assert.ok(host.commands().some((c) => c.op === 'disconnect' && c.from === osc._id && c.to === undefined));
  await toggleFreeze();
  await settle();
  assert.equal(env.byId('freezeToggle').textContent, 'Freeze Effect');
  assert.deepEqual(env.errors, []);
});

test('an engine take: the tap is a stream destination, the host records, the page only starts and finishes', async () => {
  const { env, host, takes } = hostPage();
  assert.ok(kinds(host).includes('streamDestination') || (await settle(), kinds(host).includes('streamDestination')));
  const tap = host.commands().find((c) => c.op === 'create' && c.kind === 'streamDestination').id;
  const output = state.graph.output._id;
  assert.ok(host.commands().some((c) => c.op === 'connect' && c.from === output && c.to === tap));
  await toggleOscillator();
  toggleRecording();
  await settle();
  assert.deepEqual(takes, [['start', '48000 2 engine']]);
  assert.equal(env.byId('recordStatus').textContent, 'Recording... 0s');
  await run(env, 1000, 100);
  env.now += 0;
  toggleRecording();
  await settle();
  assert.equal(takes.length, 2);
  assert.match(takes[1][0], /^t1\/finish$/);
  assert.match(takes[1][1], /^\d+$/, 'the page sends the time of the stop; the host names the file');
  assert.deepEqual(env.alerts, []);
  assert.equal(state.recorder.takes.size, 0);
});

test('the disk refusing an engine take ends it as a refused block does, and says where what was recorded is', async () => {
  const { env, takes } = hostPage();
  await toggleOscillator();
  toggleRecording();
  await settle();
  env.takeRefused({ id: 'other', reason: 'No space left on device' });
  await settle();
  assert.equal(state.isRecording, true, "another take's refusal changes nothing");
  env.takeRefused({ id: 't1', reason: 'No space left on device' });
  await settle();
  await settle();
  assert.equal(state.isRecording, false);
  assert.equal(env.byId('recordToggle').textContent, 'Start Recording');
  assert.equal(takes.at(-1)[0], 't1/finish');
  const file = recordingFileName(new Date(Number(takes.at(-1)[1])));
  assert.deepEqual(env.alerts, [`The recording stopped: No space left on device. What was recorded until then is in /home/player/Downloads/${file}.`]);
});

test('an engine take across a change of the engine\'s rate ends in its file and goes on in a new one at the new rate', async () => {
  const { env, host, takes } = hostPage();
  await toggleOscillator();
  toggleRecording();
  await settle();
  host.rate = 44100;
  await host.link.askState();
  await settle();
  await settle();
  assert.equal(state.isRecording, true, 'the take goes on');
  // (The new take starts while the old one's finish is on its way.)
  assert.deepEqual(takes.map(([path, body]) => (path === 'start' ? `start ${body}` : path)).sort(), ['start 44100 2 engine', 'start 48000 2 engine', 't1/finish']);
  toggleRecording();
  await settle();
  assert.equal(takes.length, 4);
  assert.equal(state.recorder.takes.size, 0, 'every take finished');
  assert.deepEqual(env.alerts, []);
});

test("the sound output's notices on the engine: 'back' only clears the status line; a new rate moves the voice", async () => {
  const { env, host } = hostPage();
  await toggleOscillator();
  const first = platform.audioContext;
  soundOutputChanged({ output: 'lost', reason: 'the device went away' });
  assert.equal(env.byId('soundStatus').textContent, ' | No sound output (the device went away)');
  soundOutputChanged({ output: 'back' });
  assert.equal(env.byId('soundStatus').textContent, '');
  assert.equal(platform.audioContext, first, 'the engine reconnects by itself');
  assert.equal(state.isOutputLost, false);

  host.rate = 44100;
  await host.link.askState();
  await settle();
  assert.notEqual(platform.audioContext, first);
  assert.equal(platform.audioContext.sampleRate, 44100);
  assert.equal(state.isOscPlaying, true);
  assert.ok(host.commands().filter((c) => c.op === 'start').length >= 4, 'the voice plays on in the fresh context');
  // The reverb made at the new rate: its impulse is the engine's rate.
  toggleReverb();
  await run(env, 2000);
  assert.equal(host.commands().filter((c) => c.op === 'buffer').at(-1).rate, 44100);
  assert.deepEqual(env.errors, []);
});

test('a ten-minute set (a stop every three seconds, the reverb size moving) leaves the engine holding one voice or two', async () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const { env, host } = hostPage({ collect: 'real' });
  toggleReverb();
  const sizes = [0.5, 1, 1.5, 0.8];
  const counts = [];
  for (let round = 0; round < 100; round += 1) {
    await toggleOscillator();
    state.graph.reverb.update(sizes[round % sizes.length], true);
    await run(env, 3000, 250);
    await toggleOscillator(); // stop: a fresh graph; the old one rings out and is let go
    await run(env, 3000, 250);
    if (round % 10 === 9) {
      gc();
      await settle();
      await run(env, 100);
      counts.push(host.engine.nodes.size);
    }
  }
  assert.deepEqual(env.errors, []);
  // One voice is its 10 nodes, the reverb's input, one set (gate, convolver,
  // scale) and the tap: 15. The graph stopped last may still ring out.
  assert.equal(counts.length, 10);
  for (const count of counts) assert.ok(count <= 30, `the engine holds ${count} nodes (${counts})`);
  assert.ok(host.engine.buffers.size <= 12, `the engine holds ${host.engine.buffers.size} buffers`);
});
