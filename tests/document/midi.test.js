import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnvironment } from './fake-env.js';
import { setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import { chooseMidiOutput, chosenOutputName, initMIDI } from '../../document/control/midi.js';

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
