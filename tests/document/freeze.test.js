// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createOfflineContext, offlineContext, peak, renderChannel, worstDifference,
} from './offline_render.js';
import { fakeEnvironment } from './fake_env.js';
import { setPlatform, platform } from '../../document/platform.js';
import { state, initState } from '../../document/state.js';
import { toggleFreeze } from '../../document/engine/freeze.js';
import { initAudio, toggleReverb, updateParams } from '../../document/engine/voice.js';
import { writeParam } from '../../document/engine/param_model.js';
import { normalizationScale } from '../../document/engine/reverb.js';

// The "live" context of these tests is an offline context that has not
// rendered yet: the voice and any loop start at its time 0, so rendering it
// afterwards shows exactly what the speakers would get.
const LIVE_SECONDS = 0.25;

const SETTINGS = {
  freq: 330, modDepth: 200, lfoRate: 7, lfoType: 'sine', lfoAmp: 0.4, filterCutoff: 2500,
  drive: 0.6, wet: 0.4, dry: 0.6, reverbSeconds: 0.3,
};

function curve(amount) {
  return Float32Array.from({ length: 22050 }, (_, i) => Math.tanh(((2 * i) / 22050 - 1) * (1 + amount * 10)));
}

function impulse(ctx, seconds) {
  // Deterministic noise under the falling envelope.
  let seed = 12345;
  const next = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  const length = Math.floor(ctx.sampleRate * seconds);
  const buffer = ctx.createBuffer(2, length, ctx.sampleRate);
  for (let c = 0; c < 2; c += 1) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < length; i += 1) data[i] = (2 * next() - 1) * Math.exp((-i / length) * 8);
  }
  return buffer;
}

/**
 * The live reverb as freeze sees it, standing in for one whose impulse is
 * prepared: a plain normalizing convolver sounds the same (reverb.test.js).
 */
function preparedReverb(convolver) {
  return {
    sounding: () => ({ impulse: convolver.buffer, scale: normalizationScale(convolver.buffer) }),
    disconnect: () => convolver.disconnect(),
  };
}

/**
 * The voice as the live graph holds it (with its analyser), its settings
 * assigned as set values. `paths` leaves parts out for the references.
 */
function buildVoice(ctx, s, reverbBuffer, { lfo: withLfo = true, wet: withWet = true } = {}) {
  const osc = ctx.createOscillator();
  osc.frequency.value = s.freq;
  const lfo = ctx.createOscillator();
  lfo.type = s.lfoType;
  lfo.frequency.value = s.lfoRate;
  const modGain = ctx.createGain();
  modGain.gain.value = s.modDepth;
  const lfoAmpGain = ctx.createGain();
  lfoAmpGain.gain.value = s.lfoAmp;
  const filter = ctx.createBiquadFilter();
  filter.frequency.value = s.filterCutoff;
  const distortion = ctx.createWaveShaper();
  distortion.curve = curve(s.drive);
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 2048;
  const reverb = ctx.createConvolver();
  reverb.buffer = reverbBuffer;
  const reverbGain = ctx.createGain();
  reverbGain.gain.value = s.wet;
  const dryGain = ctx.createGain();
  dryGain.gain.value = s.dry;
  const output = ctx.createGain();
  output.gain.value = 0.95;

  if (withLfo) {
    lfo.connect(modGain);
    modGain.connect(osc.frequency);
    lfo.connect(lfoAmpGain);
    lfoAmpGain.connect(output.gain);
  }
  osc.connect(distortion);
  distortion.connect(filter);
  filter.connect(analyser);
  analyser.connect(dryGain);
  if (withWet) {
    analyser.connect(reverb);
    reverb.connect(reverbGain);
    reverbGain.connect(output);
  }
  dryGain.connect(output);
  output.connect(ctx.destination);
  return {
    osc, lfo, modGain, lfoAmpGain, filter, distortion, analyser, reverb: preparedReverb(reverb), reverbGain, dryGain, output,
  };
}

/** A fresh voice with these settings rendered for `frames` frames into 1 channel. */
async function renderFreshVoice(rate, frames, s, reverbBuffer, paths) {
  const ctx = offlineContext(1, frames, rate);
  const graph = buildVoice(ctx, s, reverbBuffer, paths);
  graph.osc.start(0);
  graph.lfo.start(0);
  return renderChannel(ctx);
}

function setup(rate = 44100, settings = SETTINGS) {
  const env = fakeEnvironment();
  const live = offlineContext(1, Math.floor(rate * LIVE_SECONDS), rate);
  setPlatform({ audioContext: live, createOfflineContext });
  const reverbBuffer = impulse(live, settings.reverbSeconds);
  state.graph = buildVoice(live, settings, reverbBuffer);
  state.graph.osc.start(0);
  state.graph.lfo.start(0);
  return { env, live, reverbBuffer, label: () => env.byId('freezeToggle').textContent };
}

function assertClose(actual, expected, tolerance, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  const { worst, at } = worstDifference(actual, expected);
  assert.ok(worst <= tolerance, `${what}: differs by ${worst} at frame ${at}`);
}

test('freezing loops the first tenth of a second of a freshly started voice into output', async (t) => {
  for (const rate of [44100, 48000]) {
    await t.test(`at ${rate} Hz`, async () => {
      const { live, reverbBuffer, label, env } = setup(rate);
      await toggleFreeze();
      const frames = Math.floor(rate / 10);
      assert.equal(state.isFreezeActive, true);
      assert.equal(label(), 'Unfreeze');
      assert.equal(state.freezeBuffer.length, frames);
      assert.equal(state.freezeBuffer.numberOfChannels, 1);
      assert.equal(state.freezeBuffer.sampleRate, rate);
      assert.deepEqual(env.errors, []);

      const loop = state.freezeBuffer.getChannelData(0);
      const fresh = await renderFreshVoice(rate, frames, SETTINGS, reverbBuffer);
      assert.ok(peak(fresh) > 0.1);
      assertClose(loop, fresh, 1e-5, 'loop against a fresh voice');

      // What plays: the loop, over and over, through the 0.95 master gain,
      // with the live voice cut off (the wave shaper, fed nothing, still
      // leaves a DC offset below 1e-3 from its curve's middle points).
      const heard = await renderChannel(live);
      const expected = heard.map((_, i) => 0.95 * loop[i % frames]);
      assertClose(heard, expected, 1e-3, 'output while frozen');
    });
  }
});

test('the capture follows the live settings: a halted LFO carries no modulation, reverb off is dry only', async (t) => {
  const cases = [
    { name: 'sine LFO halted', live: { lfoRate: 0 }, reference: { lfo: false } },
    { name: 'reverb off', live: { wet: 0, dry: 1 }, reference: { wet: false }, referenceSettings: { dry: 1 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const settings = { ...SETTINGS, ...c.live };
      const { reverbBuffer } = setup(44100, settings);
      await toggleFreeze();
      const loop = state.freezeBuffer.getChannelData(0);
      const reference = await renderFreshVoice(44100, 4410, { ...SETTINGS, ...c.referenceSettings }, reverbBuffer, c.reference);
      assertClose(loop, reference, 1e-5, c.name);
    });
  }
});

test('unfreezing stops the loop and gives the voice back', async () => {
  const { live, reverbBuffer, label } = setup();
  await toggleFreeze();
  const loop = state.freezeSource;
  await toggleFreeze();
  assert.equal(state.isFreezeActive, false);
  assert.equal(label(), 'Freeze Effect');
  assert.equal(state.freezeSource, null);
  assert.equal(state.freezeBuffer, null);
  assert.ok(loop);
  const heard = await renderChannel(live);
  const voice = await renderFreshVoice(live.sampleRate, heard.length, SETTINGS, reverbBuffer);
  assertClose(heard, voice, 1e-5, 'output after unfreeze');
});

test('a toggle while the capture renders cancels it: no loop is left behind', async (t) => {
  await t.test('freeze then release at once: live voice, label "Freeze Effect"', async () => {
    const { live, reverbBuffer, label } = setup();
    const pending = toggleFreeze();
    toggleFreeze();
    assert.equal(label(), 'Freeze Effect');
    await pending;
    assert.equal(state.isFreezeActive, false);
    assert.equal(label(), 'Freeze Effect');
    assert.equal(state.freezeSource, null);
    const heard = await renderChannel(live);
    const voice = await renderFreshVoice(live.sampleRate, heard.length, SETTINGS, reverbBuffer);
    assertClose(heard, voice, 1e-5, 'output');
  });

  await t.test('freeze, release, freeze again: exactly one loop, which the next toggle ends', async () => {
    const { live, label } = setup();
    const first = toggleFreeze();
    toggleFreeze();
    const second = toggleFreeze();
    await Promise.all([first, second]);
    assert.equal(state.isFreezeActive, true);
    assert.equal(label(), 'Unfreeze');
    const loop = state.freezeBuffer.getChannelData(0);
    toggleFreeze();
    assert.equal(state.freezeSource, null);
    // Had the first render started a loop of its own, it would still sound.
    state.graph.osc.disconnect();
    state.graph.lfo.disconnect();
    const heard = await renderChannel(live);
    assert.ok(peak(heard) < 1e-3, 'nothing plays once the voice is cut and the loop released');
    assert.ok(peak(loop) > 0.1);
  });

  await t.test('freeze, release, freeze: only the newest capture plays', async () => {
    const { live } = setup();
    const first = toggleFreeze();
    toggleFreeze();
    const second = toggleFreeze();
    await Promise.all([first, second]);
    const loop = state.freezeBuffer.getChannelData(0);
    const heard = await renderChannel(live);
    assertClose(heard, heard.map((_, i) => 0.95 * loop[i % loop.length]), 1e-3, 'one loop in output');
  });
});

test('an oscillator stop during the render drops the capture and keeps the frozen mark', async () => {
  const { live, label, reverbBuffer } = setup();
  const pending = toggleFreeze();
  // The stop builds a new graph; the old one falls silent.
  const old = state.graph;
  old.osc.stop(0);
  old.lfo.stop(0);
  state.graph = buildVoice(live, SETTINGS, reverbBuffer);
  await pending;
  assert.equal(state.freezeSource, null);
  assert.equal(state.isFreezeActive, true);
  assert.equal(label(), 'Unfreeze');
  assert.ok(peak(await renderChannel(live)) < 1e-3, 'no loop plays');
  toggleFreeze();
  assert.equal(state.isFreezeActive, false);
  assert.equal(label(), 'Freeze Effect');
});

test('a capture that fails is reported, leaves the voice sounding and the next toggle releases', async () => {
  const { env, live, reverbBuffer, label } = setup();
  const failure = new Error('no offline rendering here');
  setPlatform({ createOfflineContext: () => { throw failure; } });
  await toggleFreeze();
  assert.deepEqual(env.errors, [['Freeze capture failed:', failure]]);
  assert.equal(state.isFreezeActive, true);
  assert.equal(label(), 'Unfreeze');
  assert.equal(state.freezeSource, null);
  toggleFreeze();
  assert.equal(label(), 'Freeze Effect');
  assert.equal(state.isFreezeActive, false);
  const heard = await renderChannel(live);
  const voice = await renderFreshVoice(platform.audioContext.sampleRate, heard.length, SETTINGS, reverbBuffer);
  assertClose(heard, voice, 1e-5, 'the voice is unchanged');
});

test('after a stop while frozen, the release only relabels: the new graph is left as built', async () => {
  const { live, reverbBuffer, label } = setup();
  await toggleFreeze();
  // The oscillator stop: the old voice and the loop end, a new graph is built.
  const old = state.graph;
  old.osc.stop(0);
  old.lfo.stop(0);
  state.freezeSource.stop(0);
  state.freezeSource.disconnect();
  state.freezeSource = null;
  state.freezeBuffer = null;
  state.graph = buildVoice(live, SETTINGS, reverbBuffer);
  state.graph.osc.start(0);
  state.graph.lfo.start(0);
  assert.equal(label(), 'Unfreeze');
  toggleFreeze();
  assert.equal(label(), 'Freeze Effect');
  assert.equal(state.isFreezeActive, false);
  // The new voice sounds once, not doubled by connections made again.
  const heard = await renderChannel(live);
  const voice = await renderFreshVoice(live.sampleRate, heard.length, SETTINGS, reverbBuffer);
  assertClose(heard, voice, 1e-3, 'the new voice');
});

test('the capture starts from the values last set on the live voice, even before it has ever sounded', async () => {
  // The program schedules every value (setValueAtTime); a parameter that has
  // not been rendered yet still reads its default through `.value`, which
  // would freeze a 440 Hz voice ring-modulated at 440 Hz instead.
  const rate = 44100;
  fakeEnvironment();
  const live = offlineContext(1, Math.floor(rate * LIVE_SECONDS), rate);
  setPlatform({ audioContext: live, createOfflineContext });
  initState();
  initAudio();
  // (The distortion stays at its start value: this audio library lets a
  // wave shaper take a curve only once.)
  const sliders = { freq: 330, modDepth: 200, lfoRate: 7, lfoAmp: 0.4, filterCutoff: 2500 };
  for (const [id, value] of Object.entries(sliders)) writeParam(id, value);
  updateParams();
  assert.equal(state.isOscPlaying, false);
  await toggleFreeze();
  const loop = state.freezeBuffer.getChannelData(0);
  assert.equal(state.graph.reverb.sounding(), null, 'the reverb is off and has prepared nothing');
  const reference = await renderFreshVoice(rate, Math.floor(rate / 10), { ...SETTINGS, drive: 0.2, wet: 0, dry: 1 }, null);
  assert.ok(peak(reference) > 0.1);
  assertClose(loop, reference, 1e-5, 'loop against a voice with the set values');
});

test('the capture plays the reverb that sounds, not a size still being prepared', async () => {
  const rate = 44100;
  const env = fakeEnvironment();
  const live = offlineContext(1, Math.floor(rate * LIVE_SECONDS), rate);
  setPlatform({
    audioContext: live,
    createOfflineContext,
    random: Math.random,
  });
  initState();
  initAudio();
  const sliders = { freq: 330, modDepth: 200, lfoRate: 7, lfoAmp: 0.4, filterCutoff: 2500, reverbFeedback: 0.4, reverbSize: 0.5 };
  for (const [id, value] of Object.entries(sliders)) writeParam(id, value);
  toggleReverb();
  while (state.graph.reverb.isPreparing()) { // the reverb of 0.5 s is prepared and sounds
    env.advance(0);
    await new Promise((done) => setImmediate(done));
  }
  writeParam('reverbSize', 1);
  updateParams(); // 1 s is asked for; its preparation has not run yet
  await toggleFreeze();
  const loop = state.freezeBuffer.getChannelData(0);
  const sounding = state.reverbCache.get(0.5);
  assert.equal(state.graph.reverb.sounding().impulse, sounding);
  const reference = await renderFreshVoice(rate, Math.floor(rate / 10), { ...SETTINGS, drive: 0.2, wet: 0.4, dry: 0.6 }, sounding);
  const dry = await renderFreshVoice(rate, Math.floor(rate / 10), { ...SETTINGS, drive: 0.2, wet: 0.4, dry: 0.6 }, sounding, { wet: false });
  assertClose(loop, reference, 1e-5, 'loop against a voice with the sounding reverb');
  assert.ok(peak(reference.map((v, i) => v - dry[i])) > 0.01, 'the reverb is heard in the capture');
});
