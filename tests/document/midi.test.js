// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeParam } from '../../document/engine/param_model.js';
import { fakeEnvironment } from './fake_env.js';
import { setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import {
  HIDDEN_APPLY_MS, chooseMidiOutput, chosenOutputName, handleMidiMessage, initMIDI, registerMidiHandlers, shownPortName,
} from '../../document/control/midi.js';
import { onParamsApplied } from '../../document/engine/voice.js';

const output = (id, name, portState = 'connected') => ({ id, name, state: portState, type: 'output', send: () => {} });

/** A page granted (or refused) access with these outputs: [id, name, state]. */
async function setup(outputs, { refused = false } = {}) {
  const env = fakeEnvironment();
  const ports = new Map(outputs.map(([id, name, portState]) => [id, output(id, name, portState)]));
  const access = { inputs: new Map(), outputs: ports, onstatechange: null };
  setPlatform({
    midiAccessRequest: () => () => (refused ? Promise.reject(new Error('no')) : Promise.resolve(access)),
    createElement: () => env.byId(`new-option-${env.byId('midiOutputSelect').options.length}`),
  });
  initMIDI();
  await new Promise((resolve) => setTimeout(resolve, 0));
  return { env, access };
}

test('an output asked for by name: one that is there before one that is away, else named as not connected', async () => {
  const cases = [
    // [what, outputs, name asked for, chosen id or null]
    ['the first port of that name', [['out-1', 'Synth'], ['out-2', 'Drums'], ['out-3', 'Synth']], 'Synth', 'out-1'],
    ['one that is there before one that is away', [['out-1', 'Synth', 'disconnected'], ['out-3', 'Synth']], 'Synth', 'out-3'],
    ['one that is away when no other has that name', [['out-1', 'Synth', 'disconnected']], 'Synth', 'out-1'],
    ['no port of that name', [['out-2', 'Drums']], 'Synth', null],
  ];
  for (const [what, outputs, name, id] of cases) {
    const { env } = await setup(outputs);
    assert.equal(chosenOutputName(), null, what);
    chooseMidiOutput(name, 0);
    assert.equal(state.midiOutput?.id ?? null, id, what);
    assert.equal(chosenOutputName(), name, `${what}: kept by name`);
    assert.equal(env.byId('midiStatus').textContent, id === null ? 'Connected (No output)' : 'Connected (Output selected)', what);
    const last = env.byId('midiOutputSelect').options.at(-1);
    assert.equal(last.textContent === `${name} (not connected)`, id === null, what);
  }
});

test('a remembered output that appears after start is chosen; the player\'s own choice is not taken back', async () => {
  const { env, access } = await setup([['out-2', 'Drums']]);
  chooseMidiOutput('Synth', 0);
  assert.equal(state.midiOutput, null);

  const arrive = (port) => {
    access.outputs.set(port.id, port);
    access.onstatechange({ port });
  };
  arrive(output('out-5', 'Synth'));
  assert.equal(state.midiOutput?.id, 'out-5');
  assert.equal(env.byId('midiOutputSelect').value, 'out-5');
  assert.ok(!env.byId('midiOutputSelect').options.some((o) => o.textContent.endsWith('(not connected)')));

  // Away and back: the same name is chosen again.
  // A port that goes away keeps its object, whose state changes.
  const away = access.outputs.get('out-5');
  away.state = 'disconnected';
  access.onstatechange({ port: away });
  assert.equal(chosenOutputName(), 'Synth');
  arrive(output('out-6', 'Synth'));
  assert.equal(state.midiOutput?.id, 'out-6');

  // Once the player picks another output, a new "Synth" does not take it back.
  env.byId('midiOutputSelect').value = 'out-2';
  env.byId('midiOutputSelect').dispatch('change');
  arrive(output('out-7', 'Synth'));
  assert.equal(state.midiOutput?.id, 'out-2');
});

test('before access is granted the name is kept for later', async () => {
  await setup([['out-1', 'Synth']], { refused: true });
  chooseMidiOutput('Synth', 0);
  assert.equal(state.midiOutput, null);
  assert.equal(chosenOutputName(), 'Synth');
});

/** A page whose incoming control changes are counted as applies: `applies()` so far. */
function receiving() {
  const env = fakeEnvironment();
  let count = 0;
  onParamsApplied(() => { count += 1; });
  registerMidiHandlers();
  const receive = (...messages) => {
    for (const data of messages) handleMidiMessage({ data });
  };
  return { env, receive, applies: () => count, slider: (id) => env.byId(id).value };
}

test('a control change after a quiet frame applies at once; later ones up to the next frame apply together in it', () => {
  const { env, receive, applies, slider } = receiving();
  receive([176, 18, 0]);
  assert.equal(slider('freq'), '20');
  assert.equal(applies(), 1);
  // Until the next frame each slider only notes its controller's last value.
  receive([176, 25, 127], [176, 18, 127], [176, 30, 9], [176, 25, 64], [176, 18, 64]);
  assert.equal(slider('freq'), '20');
  assert.equal(applies(), 1);
  assert.equal(env.pendingFrames, 1);
  env.frame();
  assert.equal(slider('freq'), '2026');
  assert.equal(slider('reverbSize'), '2.8');
  assert.equal(applies(), 2);
  // That apply holds in turn until the frame after; a frame with nothing
  // noted ends the hold and asks for no more frames.
  receive([176, 18, 127]);
  assert.equal(applies(), 2);
  env.frame();
  assert.equal(slider('freq'), '4000');
  assert.equal(applies(), 3);
  env.frame();
  env.advance(1000);
  assert.equal(applies(), 3);
  assert.equal(env.pendingFrames, 0);
  assert.equal(state.midiPendingValues.size, 0);

  // A controller that moves no slider still applies everything.
  writeParam('freq', '100');
  receive([176, 30, 0], [176, 7, 100]);
  assert.equal(applies(), 4);
  assert.equal(state.manualValues.freq, 100);
  env.frame();
  assert.equal(applies(), 5);

  // Other channels, other kinds and short messages apply nothing and ask for no frame.
  env.frame();
  receive([0xb1, 18, 0], [0x90, 18, 0], [0xc0, 18], [0xf8], [176, 18]);
  assert.equal(env.pendingFrames, 0);
  env.frame();
  assert.equal(applies(), 5);
  assert.equal(slider('freq'), '100');
});

test('while the page is hidden a timer ends the hold instead of the frame; frame or timer, whichever comes first', () => {
  const { env, receive, applies, slider } = receiving();
  env.hidden = true;
  receive([176, 18, 0], [176, 18, 127]);
  assert.equal(slider('freq'), '20');
  env.advance(HIDDEN_APPLY_MS - 1);
  assert.equal(applies(), 1);
  env.advance(1);
  assert.equal(slider('freq'), '4000');
  assert.equal(applies(), 2);
  env.advance(HIDDEN_APPLY_MS);
  // Shown again: nothing is left to apply, and the next change applies at once.
  env.hidden = false;
  env.frame();
  assert.equal(applies(), 2);
  receive([176, 18, 0]);
  assert.equal(applies(), 3);

  // A frame before the timer: the frame applies, the timer is withdrawn.
  env.hidden = true;
  receive([176, 18, 64]);
  env.frame();
  assert.equal(slider('freq'), '2026');
  assert.equal(applies(), 4);
  env.frame();
  env.advance(HIDDEN_APPLY_MS * 4);
  assert.equal(applies(), 4);

  // Hidden while a hold waits for a frame: the timer takes it over.
  env.hidden = false;
  receive([176, 18, 0], [176, 18, 127]);
  assert.equal(applies(), 5);
  env.hidden = true;
  env.advance(HIDDEN_APPLY_MS);
  assert.equal(slider('freq'), '4000');
  assert.equal(applies(), 6);
  env.frame();
  env.advance(HIDDEN_APPLY_MS * 4);
  assert.equal(applies(), 6);
});

test('port names are shown without control and bidirectional formatting characters', () => {
  const cases = [
    // [name the port gives, name shown]
    ['Synth Out', 'Synth Out'],
    ['Synth\u0000Out\u0007', 'SynthOut'],
    ['Tab\tNew\nline\r\u001b[31m', 'TabNewline[31m'],
    ['Del\u007f C1\u0080\u0085\u009b\u009f', 'Del C1'],
    ['\u202etuO htnyS', 'tuO htnyS'],
    ['\u202aa\u202bb\u202cc\u202dd', 'abcd'],
    ['Keys \u2066x\u2067y\u2068z\u2069', 'Keys xyz'],
    ['\u200eLeft\u200fRight', 'LeftRight'],
    // Letters of any script, emoji with joiners and markup stay as they are.
    ['Ünïcödé 🎹 \u05e9\u05dc\u05d5\u05dd', 'Ünïcödé 🎹 \u05e9\u05dc\u05d5\u05dd'],
    ['\u{1f469}\u200d\u{1f3a4}', '\u{1f469}\u200d\u{1f3a4}'],
    ['<b>Twin</b>', '<b>Twin</b>'],
    [undefined, ''],
  ];
  for (const [name, shown] of cases) assert.equal(shownPortName(name), shown, JSON.stringify(name));
});

test('an output is chosen by its name as the port gives it, and listed by its cleaned name', async () => {
  const raw = '\u202eSynth\u0007';
  const { env, access } = await setup([['out-1', raw], ['out-2', 'Synth']]);
  const texts = () => env.byId('midiOutputSelect').options.map((o) => o.textContent);
  assert.deepEqual(texts(), ['Synth', 'Synth']);
  chooseMidiOutput(raw, 0);
  assert.equal(state.midiOutput?.id, 'out-1');
  assert.equal(chosenOutputName(), raw);
  chooseMidiOutput('Synth', 0);
  assert.equal(state.midiOutput?.id, 'out-2');

  // Away: marked after its cleaned name.
  const away = access.outputs.get('out-1');
  away.state = 'disconnected';
  access.onstatechange({ port: away });
  assert.equal(texts()[0], 'Synth (disconnected)');

  // Not there: named, cleaned, as not connected.
  chooseMidiOutput('Gone\u2066\u0000', 0);
  assert.equal(state.midiOutput, null);
  assert.equal(chosenOutputName(), 'Gone\u2066\u0000');
  assert.equal(texts().at(-1), 'Gone (not connected)');
});

test('a MIDI system that goes away is told with its reason, and "Connected" once one is back', async () => {
  const { env } = await setup([['out-1', 'Synth']]);
  registerMidiHandlers();
  const status = () => env.byId('midiStatus').textContent;
  const cases = [
    // [what the host tells, MIDI enabled, status after]
    [{ available: false, reason: 'the JACK server stopped' }, true, 'Disconnected (the JACK server stopped)'],
    [{ available: true, reason: '' }, true, 'Connected'],
    [{ available: false, reason: '' }, false, 'Disconnected'],
    [{ available: true, reason: '' }, false, 'MIDI Disabled'],
  ];
  for (const [notice, enabled, expected] of cases) {
    if (state.isMidiActive !== enabled) env.byId('midiToggle').dispatch('click');
    env.midiSystem(notice);
    assert.equal(status(), expected, JSON.stringify(notice));
  }
  // While it is away, choosing an output or sending again does not claim a connection.
  env.midiSystem({ available: false, reason: 'the JACK server stopped' });
  env.byId('midiToggle').dispatch('click');
  assert.equal(status(), 'Disconnected (the JACK server stopped)');
  env.byId('midiOutputSelect').value = 'out-1';
  env.byId('midiOutputSelect').dispatch('change');
  assert.equal(status(), 'Disconnected (the JACK server stopped)');
});
