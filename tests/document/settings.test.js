// SPDX-License-Identifier: GPL-3.0-or-later
// The player's settings: kept between runs, saved and opened as presets, and
// bad files refused whole.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnvironment } from './fake_env.js';
import { setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import { registerPanelHandlers } from '../../document/ui/panel.js';
import { registerRandomizerHandlers } from '../../document/modulation/randomizer.js';
import { registerSensorHandlers } from '../../document/control/sensors.js';
import { initMIDI, registerMidiHandlers } from '../../document/control/midi.js';
import { registerLooperHandlers } from '../../document/modulation/looper.js';
import { gatherSettings, settingsText, startingSettings } from '../../document/control/settings.js';
import { KEEP_INTERVAL_MS, answerHost, connectLook, restoreSettings } from '../../document/control/presets.js';
import { answerLookRequest, setAnimationChoice } from '../../document/ui/look.js';

/** A fresh page with the panel's handlers; `kept` is what the host holds (undefined: no host). */
function page({ kept, setAside = true } = {}) {
  const env = fakeEnvironment();
  env.byId('attractorSelect').value = 'lorenz'; // the page's selected option
  const requests = [];
  let title = 'Vornix';
  let held = kept;
  setPlatform({
    setTitle: (text) => { title = text; },
    onHostRequest: () => {},
    settingsRequest: async (method, path, body) => {
      requests.push({ method, path, body });
      if (held === undefined) return null;
      if (method === 'GET') return held === null ? { status: 404, text: '' } : { status: 200, text: held, type: 'application/json' };
      if (method === 'PUT') { held = body; return { status: 200, text: 'kept' }; }
      if (!setAside) return { status: 500, text: 'cannot rename /state/vornix/state.json: Read-only file system' };
      return { status: 200, text: '/state/vornix/state.json.bad-20261215-180000' };
    },
  });
  registerPanelHandlers();
  registerRandomizerHandlers();
  registerSensorHandlers();
  registerMidiHandlers();
  registerLooperHandlers();
  return { env, requests, title: () => title, held: () => held };
}

/** Moves the panel away from its starting values, as a player would. */
function playAround(env) {
  for (const [id, value] of [['freq', '880'], ['reverbSize', '3.5'], ['lfoShape', '2'], ['randomInterval', '1.25'],
    ['recordDuration', '2.5'], ['sensorSensitivity', '1.5']]) {
    env.byId(id).value = value;
    env.byId(id).dispatch('input');
  }
  env.byId('freqRandom').checked = false;
  env.byId('distortionMidi').checked = false;
  env.byId('attractorSelect').value = 'chua';
  for (const button of ['modeToggle', 'reverbRandomToggle', 'midiToggle', 'freezeModeToggle', 'freezeSensorToggle']) {
    env.byId(button).click();
  }
  state.playbackBuffer = [{ freq: 440, modDepth: 500, lfoRate: 5, lfoAmp: 0.5, filterCutoff: 1000, distortion: 0.2, reverbFeedback: 0.5, reverbSize: 2 }];
}

test('a preset opened on a fresh page gives the same controls, readouts, labels and sound', () => {
  const first = page();
  playAround(first.env);
  const text = answerHost({ op: 'snapshot' }).text;
  const wanted = gatherSettings();
  assert.match(text, /^\{\n {2}"version": 1,/);

  const second = page();
  assert.deepEqual(answerHost({ op: 'open', name: 'Night', text }), {});
  assert.deepEqual(gatherSettings(), wanted);
  assert.equal(second.title(), 'Night — Vornix');
  const { byId } = second.env;
  assert.equal(byId('reverbSizeValue').textContent, '3.5');
  assert.equal(byId('randomIntervalValue').textContent, '1.3s');
  assert.equal(byId('modeToggle').textContent, 'Switch to Random Mode');
  assert.equal(byId('midiToggle').textContent, 'Enable MIDI');
  assert.equal(byId('freezeModeToggle').textContent, 'Freeze: Shake Mode');
  // Applied to the sound, as the slider's own move would be.
  assert.equal(state.manualValues.freq, 880);
  assert.equal(state.manualValues.reverbSize, 3.5);
});

test('a file that cannot be used is refused whole, naming the problem', () => {
  const valid = JSON.parse(settingsText(startingSettings()));
  const edit = (change) => { const copy = structuredClone(valid); change(copy); return JSON.stringify(copy); };
  const cases = [
    ['{"version": 1, "sliders": {', /not valid JSON/],
    ['[1, 2]', /no “version”/],
    ['{"sliders": {}}', /no “version”/],
    [edit((f) => { f.version = 0; }), /“version” is 0/],
    [edit((f) => { f.version = 2; }), /newer version of Vornix \(format 2; this one reads format 1\)/],
    [edit((f) => { f.sliders.freq = '880'; }), /“sliders.freq” should be a number, not string/],
    [edit((f) => { f.sliders.freq = 5000; }).replace('5000', '1e999'), /“sliders.freq” should be a finite number, not Infinity\./],
    [edit((f) => { f.motion = [{ ...startingSnapshot(), lfoRate: 5000 }]; }).replace('5000', '-1e999'),
      /“motion\[0\].lfoRate” should be a finite number, not -Infinity\./],
    [edit((f) => { f.sliders.freq = 5000; }), /“sliders.freq” is 5000, outside its range 20 to 4000/],
    [edit((f) => { f.sliders.reverbFeedback = -0.1; }), /“sliders.reverbFeedback” is -0.1/],
    [edit((f) => { f.randomize.freq = 'yes'; }), /“randomize.freq” should be true or false/],
    [edit((f) => { f.mode = 'sideways'; }), /“mode” is "sideways", not one of random, gradual/],
    [edit((f) => { f.attractor = null; }), /“attractor” should be one of lorenz, rossler, chua, not null/],
    [edit((f) => { f.midi.channel = 16; }), /“midi.channel” is 16, outside 0 to 15/],
    [edit((f) => { f.midi.channel = 1.5; }), /“midi.channel” should be a whole number/],
    [edit((f) => { f.midi.output = 7; }), /“midi.output” should be a port name or null/],
    [edit((f) => { f.motion = {}; }), /“motion” should be a list, not object/],
    [edit((f) => { f.motion = [{ freq: 440 }]; }), /“motion\[0\].modDepth” should be a number/],
    [edit((f) => { f.motion = Array(201).fill(startingSnapshot()); }), /201 snapshots/],
    [edit((f) => { f.animation = 'sparkly'; }), /“animation” is "sparkly", not one of full, calm, desktop/],
    // The last value read is bad: everything before it stays unapplied too.
    [edit((f) => { f.sliders.freq = 880; f.mode = 'gradual'; f.sensors.freezeTrigger = 'wiggle'; }), /“sensors.freezeTrigger”/],
  ];
  for (const [text, problem] of cases) {
    const { title } = page();
    const before = gatherSettings();
    const reply = answerHost({ op: 'open', name: 'Bad', text });
    assert.match(reply.error ?? '', problem, text);
    assert.deepEqual(gatherSettings(), before, `nothing applied: ${text}`);
    assert.equal(title(), 'Vornix');
  }
});

function startingSnapshot() {
  return { freq: 440, modDepth: 500, lfoRate: 5, lfoAmp: 0.5, filterCutoff: 1000, distortion: 0.2, reverbFeedback: 0.5, reverbSize: 2 };
}

test('numbers between grid points move to the grid as slider text does; missing values take their start', () => {
  const { env } = page();
  const text = JSON.stringify({ version: 1, sliders: { reverbSize: 2.25, lfoRate: 7.5, freq: 4000, lfoAmp: 1.234 } });
  assert.deepEqual(answerHost({ op: 'open', name: 'Grid', text }), {});
  const { sliders, mode } = gatherSettings();
  assert.deepEqual([sliders.reverbSize, sliders.lfoRate, sliders.freq, sliders.lfoAmp, sliders.modDepth, mode],
    [2.3, 8, 4000, 1.23, 500, 'random']);
  assert.deepEqual(['reverbSize', 'lfoRate', 'freq', 'lfoAmp', 'modDepth'].map((id) => env.byId(id).value),
    ['2.3', '8', '4000', '1.23', '500'], 'the sliders show the same');
});

test('the title names the open preset and marks it while the settings differ from it', async () => {
  const { env, title } = page({ kept: null });
  await restoreSettings();
  answerHost({ op: 'open', name: 'Warm', text: JSON.stringify({ version: 1, sliders: { freq: 220 } }) });
  assert.equal(title(), 'Warm — Vornix');
  const move = (value) => { env.byId('freq').value = value; env.byId('freq').dispatch('input'); env.advance(KEEP_INTERVAL_MS); };
  move('300');
  assert.equal(title(), '*Warm — Vornix');
  move('220');
  assert.equal(title(), 'Warm — Vornix');
  move('300');
  answerHost({ op: 'snapshot' });
  answerHost({ op: 'saved', name: 'Warmer' });
  assert.equal(title(), 'Warmer — Vornix');
  answerHost({ op: 'new' });
  assert.equal(title(), 'Vornix');
  assert.deepEqual(gatherSettings(), startingSettings());
});

test('kept settings come back at start and are kept again only when they change, at most twice a second', async () => {
  const first = page({ kept: null });
  await restoreSettings();
  playAround(first.env);
  for (let i = 0; i < 20; i += 1) {
    first.env.byId('freq').value = String(500 + i);
    first.env.byId('freq').dispatch('input');
    first.env.advance(50); // twenty moves within one second
  }
  await new Promise((resolve) => setImmediate(resolve));
  const puts = () => first.requests.filter((r) => r.method === 'PUT').length;
  assert.ok(puts() >= 1 && puts() <= 2, `${puts()} writes in one second`);
  first.env.advance(KEEP_INTERVAL_MS);
  await new Promise((resolve) => setImmediate(resolve));
  const settled = puts();
  first.env.advance(10 * KEEP_INTERVAL_MS); // nothing changes: nothing is written
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(puts(), settled);
  const wanted = { ...gatherSettings(), motion: [] };

  const second = page({ kept: first.held() });
  await restoreSettings();
  assert.deepEqual(gatherSettings(), wanted);
  assert.equal(second.env.alerts.length, 0);
});

test('the look’s animation is kept with the remembered settings once chosen, but is no part of a preset', async () => {
  connectLook(answerLookRequest, setAnimationChoice);
  const first = page({ kept: null });
  setPlatform({ styleAnimations: () => [], rootElement: () => null });
  await restoreSettings();
  assert.equal(JSON.parse(first.held() ?? '{}').animation, undefined, 'nothing chosen, nothing kept');
  assert.deepEqual(await answerHost({ op: 'look', name: 'calm', text: '{"desktop":"no-preference"}' }), { text: 'calm' });
  first.env.advance(KEEP_INTERVAL_MS);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(JSON.parse(first.held()).animation, 'calm');
  const preset = JSON.parse(answerHost({ op: 'snapshot' }).text);
  assert.equal(preset.animation, undefined);
  assert.equal(state.isLookCalm, true);

  // A fresh page, on a desktop that asks for nothing, comes back calm; the
  // host's first word (no choice) is answered with the kept one.
  const second = page({ kept: first.held() });
  setPlatform({ styleAnimations: () => [], rootElement: () => null });
  const restoring = restoreSettings();
  const shown = answerHost({ op: 'look', name: '', text: '{"desktop":"no-preference","unseen":"no"}' });
  await restoring;
  assert.deepEqual(await shown, { text: 'calm' });
  assert.equal(state.isLookCalm, true);
  // Returning to the starting values leaves the look as it is.
  answerHost({ op: 'new' });
  assert.equal(state.animationChoice, 'calm');
  assert.equal(second.env.alerts.length, 0);
});

test('asked before the window goes, the page keeps its last move at once, after the keep on its way', async () => {
  const { env, requests, held } = page({ kept: null });
  await restoreSettings();
  env.advance(KEEP_INTERVAL_MS); // a keep is on its way
  env.byId('freq').value = '612';
  env.byId('freq').dispatch('input');
  assert.deepEqual(await answerHost({ op: 'keep' }), { text: '0' }, 'no take to save');
  assert.equal(JSON.parse(held()).sliders.freq, 612);
  const puts = requests.filter((r) => r.method === 'PUT').length;
  assert.deepEqual(await answerHost({ op: 'keep' }), { text: '0' }, 'nothing new to keep');
  assert.equal(requests.filter((r) => r.method === 'PUT').length, puts);
});

test('a kept file that cannot be used is set aside, the player told once, and the start is clean', async () => {
  for (const kept of ['not json', JSON.stringify({ version: 9 }), JSON.stringify({ version: 1, sliders: { freq: -1 } })]) {
    const { env, requests } = page({ kept });
    await restoreSettings();
    assert.deepEqual(gatherSettings(), startingSettings(), kept);
    assert.equal(env.alerts.length, 1, kept);
    assert.match(env.alerts[0], /could not be restored.*kept as \/state\/vornix\/state.json.bad-20261215-180000/s);
    assert.ok(requests.some((r) => r.method === 'POST' && r.path === 'state/set-aside'));
    // The set-aside file is not overwritten before it is renamed; the next keep writes afresh.
    assert.ok(requests.findIndex((r) => r.method === 'PUT') === -1);
  }
});

test('a kept file that cannot be set aside is left as it is: told why, and never written over', async () => {
  const { env, requests } = page({ kept: 'not json', setAside: false });
  await restoreSettings();
  assert.equal(env.alerts.length, 1);
  assert.match(env.alerts[0], /could not be set aside \(cannot rename .*Read-only file system\); it is left as it is/);
  assert.doesNotMatch(env.alerts[0], /replaced/);
  env.byId('freq').value = '612';
  env.byId('freq').dispatch('input');
  env.advance(5 * KEEP_INTERVAL_MS);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(requests.filter((r) => r.method === 'PUT'), []);
});

test('where the page is not served by the host, nothing is read, kept or told', async () => {
  const { env, requests } = page();
  await restoreSettings();
  env.advance(5 * KEEP_INTERVAL_MS);
  assert.deepEqual(requests.map((r) => r.method), ['GET']);
  assert.equal(env.alerts.length, 0);
});

test('the MIDI output is kept by name, and one that is absent stays named as not connected', async () => {
  const { env } = page();
  const port = (id, name) => ({ id, name, send: () => {} });
  const outputs = new Map([['a', port('a', 'Synth A')], ['b', port('b', 'Synth B')]]);
  const createElement = (tag) => env.byId(`new-${tag}-${env.byId('midiOutputSelect').options.length}`);
  env.byId('midiOutputSelect').ownerDocument = { createElement };
  setPlatform({ midiAccessRequest: () => async () => ({ outputs, inputs: new Map() }), createElement });
  initMIDI();
  await new Promise((resolve) => setImmediate(resolve));
  const open = (midi) => answerHost({ op: 'open', name: 'Ports', text: JSON.stringify({ version: 1, midi }) });

  assert.deepEqual(open({ output: 'Synth B', channel: 3 }), {});
  assert.equal(state.midiOutput, outputs.get('b'));
  assert.equal(env.byId('midiOutputSelect').value, 'b');
  assert.deepEqual([gatherSettings().midi.output, gatherSettings().midi.channel], ['Synth B', 3]);

  assert.deepEqual(open({ output: 'Gone' }), {});
  assert.equal(state.midiOutput, null);
  assert.equal(gatherSettings().midi.output, 'Gone', 'still remembered while absent');
  const shown = env.byId('midiOutputSelect').options.at(-1);
  assert.deepEqual([shown.textContent, shown.selected, shown.disabled], ['Gone (not connected)', true, true]);

  // The player's own choice replaces the remembered name.
  env.byId('midiOutputSelect').value = 'a';
  env.byId('midiOutputSelect').dispatch('change');
  assert.equal(gatherSettings().midi.output, 'Synth A');
});
