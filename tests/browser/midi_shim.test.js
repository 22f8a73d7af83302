// SPDX-License-Identifier: GPL-3.0-or-later
// The host's page-side Web MIDI script, met through the standard API only.
// In the program the relay script runs in the host's own script world, where
// the web view's message handler with replies lives, and the page's world has
// no `window.webkit`. Here both scripts run in Chromium's one world: a
// stand-in host handler is made for the relay and removed again before the
// page-side script runs, so that script can reach the host only through the
// relay's channel, as in the program's web view.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './harness.js';

const scriptSource = (name) => readFileSync(fileURLToPath(new URL(`../../src/midi/${name}`, import.meta.url)), 'utf8');
const shimSource = scriptSource('midi_shim.js');
const relaySource = scriptSource('midi_relay.js');

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

/** Runs before the page: a fake host, the relay, then the script under test. */
function installShim({ source, relay, refuse, relayAt = 'before' }) {
  const posted = [];
  const waiting = [];
  const host = {
    posted,
    // Answers the script's oldest held receive request with a batch of
    // messages and, when given, the port list.
    deliver(messages, ports) { waiting.shift()?.(JSON.stringify(ports ? { ports, messages } : { messages })); },
    waitingCount: () => waiting.length,
  };
  window.__host = host;
  const fakeWebkit = {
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
  // The relay alone sees the host, as in its own script world.
  const startRelay = () => {
    window.webkit = fakeWebkit;
    try { (0, eval)(relay); } finally { delete window.webkit; }
  };
  if (relayAt === 'before') startRelay();
  // What the page sees of the channel's messages and requests.
  window.__pageSaw = [];
  window.__namesBefore = Object.getOwnPropertyNames(window);
  (0, eval)(source);
  window.__namesAfter = Object.getOwnPropertyNames(window);
  if (relayAt === 'after') startRelay();
  window.addEventListener('message', (event) => window.__pageSaw.push(`message ${event.ports.length}`));
  window.addEventListener('vornix-midi-channel', () => window.__pageSaw.push('request'));
  window.addEventListener('vornix-midi-reply', () => window.__pageSaw.push('reply'));
  window.addEventListener('vornix-midi-error', () => window.__pageSaw.push('error'));
}

async function pageWithShim(options = {}) {
  return session.newPage({ init: installShim, initArg: { source: shimSource, relay: relaySource, ...options } });
}

test('access lists the ports through the standard interfaces and adds nothing else to the page', async () => {
  const page = await pageWithShim();
  const seen = await page.evaluate(async () => {
    const access = await navigator.requestMIDIAccess();
    const describe = (port) => ({
      id: port.id, name: port.name, manufacturer: port.manufacturer, type: port.type,
      // (Not the connection: every access shares the page's ports, and the
      // document opens its inputs itself.)
      state: port.state, isTarget: port instanceof EventTarget,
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
    id: 'input-0', name: 'Keys', manufacturer: '', type: 'input', state: 'connected', isTarget: true,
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
    'MIDIMessageEvent', 'MIDIConnectionEvent', '__host', '__pageSaw', '__namesBefore'];
  assert.deepEqual(seen.added.filter((name) => !standard.includes(name)), []);
  // The page neither holds a host object nor meets the channel's handover or
  // the host's replies.
  assert.deepEqual(await page.evaluate(() => [typeof window.webkit, window.__pageSaw]), ['undefined', []]);
  await page.context().close();
});

test('the channel is handed over once: a page asking the relay again gets nothing', async () => {
  const page = await pageWithShim();
  const outcome = await page.evaluate(async () => {
    const granted = window.dispatchEvent(new Event('vornix-midi-channel', { cancelable: true }));
    await new Promise((resolve) => setTimeout(resolve, 100));
    const access = await navigator.requestMIDIAccess();
    return { notCancelled: granted, saw: window.__pageSaw, outputs: access.outputs.size };
  });
  assert.deepEqual(outcome, { notCancelled: true, saw: ['request'], outputs: 2 });
  await page.context().close();
});

test('the relay may start before or after the page-side script; without it access is refused', async () => {
  for (const [relayAt, expected] of [
    ['before', 'granted 1/2'],
    ['after', 'granted 1/2'],
    ['never', 'NotSupportedError'],
  ]) {
    const page = await pageWithShim({ relayAt });
    const seen = await page.evaluate(async () => {
      const outcome = await navigator.requestMIDIAccess().then(
        (access) => `granted ${access.inputs.size}/${access.outputs.size}`, (error) => error.name);
      return { outcome, webkit: typeof window.webkit, saw: window.__pageSaw };
    });
    assert.deepEqual(seen, { outcome: expected, webkit: 'undefined', saw: [] }, relayAt);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('refusals: system-exclusive is never asked for, and a host without MIDI rejects', async () => {
  for (const [refuse, options, expected, posts] of [
    [false, { sysex: true }, 'NotAllowedError', 0],
    [true, undefined, 'NotSupportedError', 1],
  ]) {
    const page = await pageWithShim({ refuse });
    // The document asks for access itself at start; let that request land first.
    await page.waitForFunction(() => window.__host.posted.some((m) => m.op === 'access'));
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
  await page.waitForFunction(() => window.__host.waitingCount() === 2);
  await page.evaluate(() => window.__host.deliver([['input-0', [176, 18, 64]], ['input-9', [176, 18, 1]], ['input-0', [0xf8]]]));
  await page.waitForFunction(() => window.__received.length === 4 && window.__host.waitingCount() === 2);
  assert.deepEqual(await page.evaluate(() => window.__received), [
    { data: [176, 18, 64], typed: true, kind: 'MIDIMessageEvent', via: 'handler' },
    { data: [176, 18, 64], via: 'listener' },
    { data: [0xf8], typed: true, kind: 'MIDIMessageEvent', via: 'handler' },
    { data: [0xf8], via: 'listener' },
  ]);
  // Two requests wait at the host: both answered at once, the batches still
  // come in the order the host gave them, and two wait again.
  await page.evaluate(() => {
    window.__received = [];
    window.__host.deliver([['input-0', [176, 18, 1]]]);
    window.__host.deliver([['input-0', [176, 18, 2]]]);
  });
  await page.waitForFunction(() => window.__received.length === 4 && window.__host.waitingCount() === 2);
  assert.deepEqual(await page.evaluate(() => window.__received.filter((r) => r.via === 'handler').map((r) => r.data[2])), [1, 2]);
  const ops = await page.evaluate(() => window.__host.posted.map((m) => m.op + (m.id ? ` ${m.id}` : '')));
  // (The document's own access request and the one above may come in
  // either order around the port's opening; listening starts with access.)
  assert.equal(ops[0], 'access');
  assert.deepEqual(ops.filter((op) => op !== 'access').sort().slice(0, 2), ['open input-0', 'receive']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('ports that come and go fire statechange on the port and on the access, and come back as the same object', async () => {
  const page = await pageWithShim();
  await page.evaluate(async () => {
    const access = await navigator.requestMIDIAccess();
    window.__access = access;
    window.__first = { input: access.inputs.get('input-0'), output: access.outputs.get('output-0') };
    await window.__first.input.open();
    window.__events = [];
    const note = (where) => (event) => window.__events.push(
      [where, event.constructor.name, event.port.id, event.port.state, event.port.connection]);
    access.onstatechange = note('access');
    window.__first.output.addEventListener('statechange', note('port'));
  });
  await page.waitForFunction(() => window.__host.waitingCount() === 2);
  const away = {
    inputs: [{ id: 'input-0', name: 'Keys', state: 'disconnected' }],
    outputs: [{ id: 'output-0', name: 'Synth', state: 'disconnected' }, { id: 'output-1', name: 'Synth', state: 'connected' },
      { id: 'output-2', name: 'Drums', state: 'connected' }],
  };
  await page.evaluate((ports) => window.__host.deliver([], ports), away);
  await page.waitForFunction(() => window.__events.length >= 4 && window.__host.waitingCount() === 2);
  const gone = await page.evaluate(() => {
    const output = window.__access.outputs.get('output-0');
    let sendError = null;
    try { output.send([176, 18, 64]); } catch (error) { sendError = error.name; }
    return { events: window.__events.splice(0), outputs: [...window.__access.outputs.keys()], sendError };
  });
  assert.deepEqual(gone.events, [
    ['access', 'MIDIConnectionEvent', 'input-0', 'disconnected', 'pending'],
    ['port', 'MIDIConnectionEvent', 'output-0', 'disconnected', 'closed'],
    ['access', 'MIDIConnectionEvent', 'output-0', 'disconnected', 'closed'],
    ['access', 'MIDIConnectionEvent', 'output-2', 'connected', 'closed'],
  ]);
  assert.deepEqual(gone.outputs, ['output-0', 'output-1', 'output-2']);
  assert.equal(gone.sendError, 'InvalidStateError');

  const back = { inputs: [{ id: 'input-0', name: 'Keys', state: 'connected' }], outputs: away.outputs.map((p) => ({ ...p, state: 'connected' })) };
  await page.evaluate((ports) => window.__host.deliver([['input-0', [176, 18, 1]]], ports), back);
  await page.waitForFunction(() => window.__events.length >= 3);
  const returned = await page.evaluate(() => ({
    events: window.__events.splice(0),
    same: window.__access.inputs.get('input-0') === window.__first.input &&
      window.__access.outputs.get('output-0') === window.__first.output,
  }));
  assert.deepEqual(returned.events, [
    ['access', 'MIDIConnectionEvent', 'input-0', 'connected', 'open'],
    ['port', 'MIDIConnectionEvent', 'output-0', 'connected', 'closed'],
    ['access', 'MIDIConnectionEvent', 'output-0', 'connected', 'closed'],
  ]);
  assert.equal(returned.same, true);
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
  // Sends reach the host through the relay's channel, later and in order: a
  // final marker that has arrived means every earlier send has too.
  await page.evaluate(async () => {
    const access = await navigator.requestMIDIAccess();
    access.outputs.get('output-1').send([0xfe]);
  });
  await page.waitForFunction(() => window.__host.posted.some((m) => m.op === 'send' && m.data[0] === 0xfe));
  const sends = await page.evaluate(() => window.__host.posted.filter((m) => m.op === 'send'));
  assert.deepEqual(sends, [
    { op: 'send', id: 'output-1', data: [176, 18, 13] },
    { op: 'send', id: 'output-1', data: [0xc0, 5] },
    { op: 'send', id: 'output-1', data: [176, 18, 13, 176, 19, 32] },
    { op: 'send', id: 'output-1', data: [0xf8] },
    { op: 'send', id: 'output-1', data: [0xfe] },
  ]);
  await page.context().close();
});
