// SPDX-License-Identifier: GPL-3.0-or-later
// Which audio the page plays on in Chromium: served anywhere but the host's
// own scheme it keeps the browser's Web Audio, even where a page script
// offers a handler named as the host's engine is.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

test('off the host the page plays on Web Audio and never posts to a handler named like the engine', async () => {
  const page = await session.newPage({
    init: () => {
      window.engineMessages = [];
      window.webkit = { messageHandlers: { vornixAudio: { postMessage: (text) => { window.engineMessages.push(text); return Promise.resolve('{}'); } } } };
      window.webAudioContexts = 0;
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor(...args) { super(...args); window.webAudioContexts += 1; }
      };
    },
  });
  await page.click('#oscToggle');
  await page.waitForFunction(() => document.getElementById('oscToggle').textContent === 'Stop Osc');
  await page.click('#reverbToggle');
  await page.click('#freezeToggle');
  await page.waitForFunction(() => document.getElementById('freezeToggle').textContent === 'Unfreeze');
  const seen = await page.evaluate(() => ({ messages: window.engineMessages.length, contexts: window.webAudioContexts }));
  assert.deepEqual(seen, { messages: 0, contexts: 1 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
