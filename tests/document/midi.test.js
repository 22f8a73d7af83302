import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnvironment } from './fake-env.js';
import { setPlatform } from '../../document/platform.js';
import { chooseOutputByName, chosenOutputName, initMIDI } from '../../document/control/midi.js';

/** A page granted (or refused) access with these outputs: [id, name, state]. */
async function setup(outputs, { refused = false } = {}) {
  const env = fakeEnvironment();
  const ports = new Map(outputs.map(([id, name, state = 'connected']) =>
    [id, { id, name, state, type: 'output', send: () => {} }]));
  const access = { inputs: new Map(), outputs: ports, onstatechange: null };
  setPlatform({ midiAccessRequest: () => () => (refused ? Promise.reject(new Error('no')) : Promise.resolve(access)) });
  initMIDI();
  await new Promise((resolve) => setTimeout(resolve, 0));
  return env;
}

test('the chosen output is kept and chosen again by its name', async () => {
  const cases = [
    // [what, outputs, name asked for, chosen id or null]
    ['the first port of that name', [['out-1', 'Synth'], ['out-2', 'Drums'], ['out-3', 'Synth']], 'Synth', 'out-1'],
    ['one that is there before one that is away', [['out-1', 'Synth', 'disconnected'], ['out-3', 'Synth']], 'Synth', 'out-3'],
    ['one that is away when no other has that name', [['out-1', 'Synth', 'disconnected']], 'Synth', 'out-1'],
    ['no port of that name', [['out-2', 'Drums']], 'Synth', null],
  ];
  for (const [what, outputs, name, id] of cases) {
    const env = await setup(outputs);
    assert.equal(chosenOutputName(), null, what);
    assert.equal(chooseOutputByName(name), id !== null, what);
    assert.equal(env.byId('midiOutputSelect').value, id ?? '', what);
    assert.equal(chosenOutputName(), id === null ? null : name, what);
    assert.equal(env.byId('midiStatus').textContent, id === null ? 'Connected' : 'Connected (Output selected)', what);
  }
  await setup([['out-1', 'Synth']], { refused: true });
  assert.equal(chooseOutputByName('Synth'), false, 'without access');
});
