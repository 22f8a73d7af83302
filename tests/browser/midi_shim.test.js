// The host's page-side Web MIDI script, met through the standard API only.
// A stand-in for the host answers the script's messages (the web view's
// message handler with replies) so that the script runs in Chromium as it
// runs in the program's web view.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './harness.js';

const shimSource = readFileSync(fileURLToPath(new URL('../../src/lib/midi_shim.js', import.meta.url)), 'utf8');

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

/** Runs before the page: a fake host, then the script under test. */
function installShim({ source, refuse }) {
  const posted = [];
  const waiting = [];
  const host = {
    posted,
    // Answers the script's held receive request with a batch.
    deliver(batch) { waiting.shift()?.(JSON.stringify(batch)); },
    waitingCount: () => waiting.length,
  };
  window.__host = host;
  window.webkit = {
    messageHandlers: {
      vornixMidi: {
        postMessage(message) {
          posted.push(JSON.parse(JSON.stringify(message)));
          switch (message.op) {
            case 'access':
              if (refuse) return Promise.reject(new Error('No MIDI system is available'));
              return Promise.resolve(JSON.stringify({
                inputs: [{ id: 'input-0', name: 'Keys' }],
                outputs: [{ id: 'output-0', name: 'Synth' }, { id: 'output-1', name: 'Synth' }],
              }));
            case 'receive':
              return new Promise((resolve) => waiting.push(resolve));
            default:
              return Promise.resolve(true);
          }
        },
      },
    },
  };
  window.__namesBefore = Object.getOwnPropertyNames(window);
  (0, eval)(source);
  window.__namesAfter = Object.getOwnPropertyNames(window);
}

async function pageWithShim(options = {}) {
  return session.newPage({ init: installShim, initArg: { source: shimSource, ...options } });
}

test('access lists the ports through the standard interfaces and adds nothing else to the page', async () => {
  const page = await pageWithShim();
  const seen = await page.evaluate(async () => {
    const access = await navigator.requestMIDIAccess();
    const describe = (port) => ({
      id: port.id, name: port.name, manufacturer: port.manufacturer, type: port.type,
      state: port.state, connection: port.connection, isTarget: port instanceof EventTarget,
    });
    const forEachIds = [];
    access.outputs.forEach((port, id) => forEachIds.push(id));
    let illegal = null;
    try { new MIDIAccess(); } catch (error) { illegal = error.name; }
    return {
      sysexEnabled: access.sysexEnabled,
      inputs: [...access.inputs.values()].map(describe),
      outputs: [...access.outputs.values()].map(describe),
      sizes: [access.inputs.size, access.outputs.size],
      get: access.outputs.get('output-1')?.name,
      missing: access.outputs.get('input-0') ?? null,
      has: [access.outputs.has('output-0'), access.inputs.has('output-0')],
      entries: [...access.outputs].map(([id]) => id),
      forEachIds,
      illegal,
      added: window.__namesAfter.filter((name) => !window.__namesBefore.includes(name)),
    };
  });
  assert.equal(seen.sysexEnabled, false);
  assert.deepEqual(seen.inputs, [{
    id: 'input-0', name: 'Keys', manufacturer: '', type: 'input', state: 'connected', connection: 'closed', isTarget: true,
  }]);
  assert.deepEqual(seen.outputs.map((p) => [p.id, p.name, p.type]), [['output-0', 'Synth', 'output'], ['output-1', 'Synth', 'output']]);
  assert.deepEqual(seen.sizes, [1, 2]);
  assert.equal(seen.get, 'Synth');
  assert.equal(seen.missing, null);
  assert.deepEqual(seen.has, [true, false]);
  assert.deepEqual(seen.entries, ['output-0', 'output-1']);
  assert.deepEqual(seen.forEachIds, ['output-0', 'output-1']);
  assert.equal(seen.illegal, 'TypeError');
  const standard = ['MIDIAccess', 'MIDIPort', 'MIDIInput', 'MIDIOutput', 'MIDIInputMap', 'MIDIOutputMap',
    'MIDIMessageEvent', 'MIDIConnectionEvent', 'webkit', '__host', '__namesBefore'];
  assert.deepEqual(seen.added.filter((name) => !standard.includes(name)), []);
  await page.context().close();
});

test('refusals: system-exclusive is never asked for, and a host without MIDI rejects', async () => {
  for (const [refuse, options, expected, posts] of [
    [false, { sysex: true }, 'NotAllowedError', 0],
    [true, undefined, 'NotSupportedError', 1],
  ]) {
    const page = await pageWithShim({ refuse });
    // (The document has asked for access itself by now.)
    const outcome = await page.evaluate(async (opts) => {
      const before = window.__host.posted.length;
      try {
        await navigator.requestMIDIAccess(opts);
        return ['granted'];
      } catch (error) {
        return [error.name, window.__host.posted.length - before];
      }
    }, options);
    assert.deepEqual(outcome, [expected, posts]);
    await page.context().close();
  }
});

test('an input handler opens the port and receives messages as Uint8Array data', async () => {
  const page = await pageWithShim();
  await page.evaluate(async () => {
    const access = await navigator.requestMIDIAccess();
    const input = access.inputs.get('input-0');
    window.__received = [];
    input.onmidimessage = (event) => window.__received.push({
      data: Array.from(event.data), typed: event.data instanceof Uint8Array, kind: event.constructor.name, via: 'handler',
    });
    input.addEventListener('midimessage', (event) => window.__received.push({ data: Array.from(event.data), via: 'listener' }));
  });
  await page.waitForFunction(() => window.__host.waitingCount() === 1);
  await page.evaluate(() => window.__host.deliver([['input-0', [176, 18, 64]], ['input-9', [176, 18, 1]], ['input-0', [0xf8]]]));
  await page.waitForFunction(() => window.__received.length === 4 && window.__host.waitingCount() === 1);
  assert.deepEqual(await page.evaluate(() => window.__received), [
    { data: [176, 18, 64], typed: true, kind: 'MIDIMessageEvent', via: 'handler' },
    { data: [176, 18, 64], via: 'listener' },
    { data: [0xf8], typed: true, kind: 'MIDIMessageEvent', via: 'handler' },
    { data: [0xf8], via: 'listener' },
  ]);
  const ops = await page.evaluate(() => window.__host.posted.map((m) => m.op + (m.id ? ` ${m.id}` : '')));
  assert.deepEqual(ops.slice(0, 3), ['access', 'open input-0', 'receive']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('send passes only complete short messages to the host', async () => {
  const page = await pageWithShim();
  const results = await page.evaluate(async () => {
    const access = await navigator.requestMIDIAccess();
    const output = access.outputs.get('output-1');
    const cases = [
      [176, 18, 13], new Uint8Array([0xc0, 5]), [176, 18, 13, 176, 19, 32], [0xf8],
      [], [176, 18], [18, 13], [176, 18, 13, 1], [176, 18, 128], [256, 18, 13], [176, 18.5, 13],
      [0xf4], [0xf0, 0x7e, 0xf7], 'abc', new Array(300).fill(0xf8),
    ];
    return cases.map((data) => {
      try {
        output.send(data);
        return 'sent';
      } catch (error) {
        return error.name;
      }
    });
  });
  assert.deepEqual(results, [
    'sent', 'sent', 'sent', 'sent',
    'TypeError', 'TypeError', 'TypeError', 'TypeError', 'TypeError', 'TypeError', 'TypeError',
    'TypeError', 'InvalidAccessError', 'TypeError', 'TypeError',
  ]);
  const sends = await page.evaluate(() => window.__host.posted.filter((m) => m.op === 'send'));
  assert.deepEqual(sends, [
    { op: 'send', id: 'output-1', data: [176, 18, 13] },
    { op: 'send', id: 'output-1', data: [0xc0, 5] },
    { op: 'send', id: 'output-1', data: [176, 18, 13, 176, 19, 32] },
    { op: 'send', id: 'output-1', data: [0xf8] },
  ]);
  await page.context().close();
});
