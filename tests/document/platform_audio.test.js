// SPDX-License-Identifier: GPL-3.0-or-later
// The platform seam's choice of audio: the host's engine only when the host
// serves the page and lends its handler, Web Audio otherwise; and the host's
// events reaching the page's link to the engine.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { platform, setPlatform } from '../../document/platform.js';

// The seam as the page has it, before any test replaces a member.
const defaults = { ...platform };

function fakeWindow(protocol) {
  const posted = [];
  const listeners = {};
  globalThis.location = { protocol };
  globalThis.window = {
    webkit: {
      messageHandlers: {
        vornixAudio: {
          postMessage: (text) => {
            posted.push(JSON.parse(text));
            return Promise.resolve(JSON.stringify({ time: 3, rate: 44100 }));
          },
        },
      },
    },
    addEventListener: (type, listener) => (listeners[type] ??= []).push(listener),
  };
  const dispatch = (type, detail) => { for (const listener of listeners[type] ?? []) listener({ detail }); };
  return { posted, dispatch };
}

afterEach(() => {
  delete globalThis.location;
  delete globalThis.window;
  setPlatform({ ...defaults, hostAudio: null });
});

test("served by the host, contexts are the engine's: the page asks the engine's state, and the host's events move its clock and rate", async () => {
  const { posted, dispatch } = fakeWindow('vornix:');
  const changes = [];
  assert.equal(platform.usesHostAudio(), true);
  const ctx = platform.createAudioContext();
  platform.onAudioChange((report) => changes.push(report));
  assert.equal(ctx.isHostEngine, true);
  assert.equal(ctx.sampleRate, 48000, 'provisional');
  await new Promise((done) => setImmediate(done));
  assert.deepEqual(posted, [{ op: 'state' }]);
  assert.deepEqual(changes, [{ rate: 44100, time: 3 }]);
  assert.equal(platform.createAudioContext().sampleRate, 44100);
  dispatch('vornix-audio', { rate: 96000, time: 10 });
  assert.deepEqual(changes.at(-1), { rate: 96000, time: 10 });
  assert.ok(ctx.currentTime >= 10);
  assert.equal(platform.createOfflineContext(1, 4800, 96000).isHostEngine, true);
  const refused = [];
  platform.onTakeRefused((detail) => refused.push(detail));
  dispatch('vornix-take-refused', { id: '2', reason: 'No space left on device' });
  assert.deepEqual(refused, [{ id: '2', reason: 'No space left on device' }]);
});

test('anywhere else the seam keeps Web Audio, even beside a handler of that name', () => {
  for (const protocol of ['http:', 'file:', 'https:']) {
    fakeWindow(protocol);
    assert.equal(platform.usesHostAudio(), false, protocol);
  }
  globalThis.location = { protocol: 'vornix:' };
  globalThis.window = { webkit: { messageHandlers: {} }, addEventListener: () => {} };
  assert.equal(platform.usesHostAudio(), false, 'no handler lent');
});
