// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI link as a player meets it in the page: a fake MIDI access is put in
// place of the browser's own before the document loads, and the document
// clock is driven by hand.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

/**
 * Runs in the page before its scripts. `access` is 'absent' (no request
 * operation), 'refused', 'pending' (never answered) or 'granted'. Outputs
 * record what they are sent; `loop` outputs deliver what they are sent to the
 * input with the same id, as a cable wired back would. `__midi.plug` adds a
 * port or brings one back, `__midi.unplug` takes one away, each announced as a
 * statechange on the access. The clock starts at 1000 ms and moves only
 * through `__midi.setNow`.
 */
function installFakeMidi({ access, outputs = [], inputs = [] }) {
  let now = 1000;
  performance.now = () => now;
  const sent = [];
  const makeInput = (p) => ({ id: p.id, name: p.name, type: 'input', state: 'connected', onmidimessage: null });
  const inputPorts = new Map(inputs.map((p) => [p.id, makeInput(p)]));
  const deliver = (id, bytes) => {
    const port = inputPorts.get(id);
    port?.onmidimessage?.({ data: new Uint8Array(bytes), target: port });
  };
  const makeOutput = (p) => ({
    id: p.id,
    name: p.name,
    type: 'output',
    state: 'connected',
    send(data) {
      sent.push({ port: p.id, data: Array.from(data), at: now });
      if (p.loop) setTimeout(() => deliver(p.id, data), 0);
    },
  });
  const outputPorts = new Map(outputs.map((p) => [p.id, makeOutput(p)]));
  const granted = { inputs: inputPorts, outputs: outputPorts, sysexEnabled: false, onstatechange: null };
  const announce = (port) => granted.onstatechange?.({ port });
  window.__midi = {
    sent,
    setNow: (ms) => { now = ms; },
    receive: deliver,
    handlersInstalled: () => [...inputPorts.values()].every((p) => typeof p.onmidimessage === 'function'),
    requests: [],
    plug(p) {
      const ports = p.type === 'input' ? inputPorts : outputPorts;
      const port = ports.get(p.id) ?? (p.type === 'input' ? makeInput(p) : makeOutput(p));
      port.state = 'connected';
      ports.set(p.id, port);
      announce(port);
    },
    unplug(type, id) {
      const port = (type === 'input' ? inputPorts : outputPorts).get(id);
      port.state = 'disconnected';
      announce(port);
    },
  };
  const request = (options) => {
    window.__midi.requests.push(options ?? null);
    if (access === 'refused') return Promise.reject(new DOMException('denied', 'NotAllowedError'));
    if (access === 'pending') return new Promise(() => {});
    return Promise.resolve(granted);
  };
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    value: access === 'absent' ? undefined : request,
    configurable: true,
    writable: true,
  });
}

const SOUND_PARAMS = ['freq', 'modDepth', 'filterCutoff', 'lfoRate', 'lfoAmp', 'distortion', 'reverbFeedback', 'reverbSize'];
const OUT = { id: 'out-1', name: 'Synth Out' };
const IN = { id: 'in-1', name: 'Keys' };

async function openWith(setup) {
  const page = await session.newPage({ init: installFakeMidi, initArg: setup });
  // The access answer arrives after the start sequence.
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  return page;
}

const status = (page) => page.locator('#midiStatus').textContent();
const sent = (page) => page.evaluate(() => window.__midi.sent.map((m) => m.data));
const clearSent = (page) => page.evaluate(() => { window.__midi.sent.length = 0; });
const setNow = (page, ms) => page.evaluate((t) => window.__midi.setNow(t), ms);
/** Waits for the next display frame, in which noted control changes are applied. */
const nextFrame = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
const receive = async (page, bytes, port = IN.id) => {
  await page.evaluate(([id, data]) => window.__midi.receive(id, data), [port, bytes]);
  await nextFrame(page);
};
const slider = (page, id) => page.evaluate((i) => document.getElementById(i).value, id);
const chooseOutput = (page, id = OUT.id) => page.selectOption('#midiOutputSelect', id);
const chooseChannel = (page, n) => page.selectOption('#midiChannelSelect', { label: `Channel ${n}` });

const DEFAULT_PASS = [18, 19, 20, 21, 22, 23, 24, 25].map((cc, i) => [176, cc, [13, 32, 6, 13, 32, 13, 67, 42][i]]);

test('every status text of the link, and the toggle label', async () => {
  const toggle = async (page) => page.click('#midiToggle');
  const cases = [
    // Where access was never granted, enabling again shows the state that holds.
    { access: 'absent', steps: [[null, 'Web MIDI not supported'], [toggle, 'MIDI Disabled'], [toggle, 'Web MIDI not supported']] },
    { access: 'refused', steps: [[null, 'Failed to connect'], [toggle, 'MIDI Disabled'], [toggle, 'Failed to connect']] },
    { access: 'pending', steps: [[null, 'Not connected'], [toggle, 'MIDI Disabled'], [toggle, 'Not connected']] },
    { access: 'granted', steps: [[null, 'Connected'], [toggle, 'MIDI Disabled'], [toggle, 'Connected (No output)']] },
    {
      access: 'granted',
      steps: [
        [(p) => chooseChannel(p, 3), 'Connected (Channel 3, Output none)'],
        [(p) => chooseOutput(p), 'Connected (Output selected)'],
        [(p) => chooseChannel(p, 16), 'Connected (Channel 16, Output selected)'],
        [toggle, 'MIDI Disabled'],
        // A choice while disabled shows the select's text; sending stays off.
        [(p) => chooseChannel(p, 1), 'Connected (Channel 1, Output selected)'],
        [toggle, 'Connected (Output selected)'],
      ],
    },
  ];
  for (const { access, steps } of cases) {
    const page = await openWith({ access, outputs: [OUT], inputs: [IN] });
    let enabled = true;
    for (const [action, expected] of steps) {
      if (action) await action(page);
      if (action === toggle) enabled = !enabled;
      assert.equal(await status(page), expected, `${access}: ${expected}`);
      assert.equal(await page.locator('#midiToggle').textContent(), enabled ? 'Disable MIDI' : 'Enable MIDI');
    }
    assert.deepEqual(page.errors, [], access);
    await page.context().close();
  }
});

test('access is asked for once without system-exclusive messages; ports are listed as text', async () => {
  const outputs = [
    OUT, { id: 'out-2', name: '<b>Twin</b>' }, { id: 'out-3', name: '<b>Twin</b>' },
    { id: 'out-4', name: '\u202edraoB\u0007\u2066 X' },
  ];
  const page = await openWith({ access: 'granted', outputs, inputs: [IN, { id: 'in-2', name: 'Pads' }] });
  assert.deepEqual(await page.evaluate(() => window.__midi.requests), [{ sysex: false }]);
  const options = await page.$$eval('#midiOutputSelect option', (list) =>
    list.map((o) => ({ value: o.value, text: o.textContent, markup: o.children.length })));
  assert.deepEqual(options, [
    { value: '', text: 'Select MIDI Output Port', markup: 0 },
    { value: 'out-1', text: 'Synth Out', markup: 0 },
    { value: 'out-2', text: '<b>Twin</b>', markup: 0 },
    { value: 'out-3', text: '<b>Twin</b>', markup: 0 },
    // Control and bidirectional formatting characters are not shown.
    { value: 'out-4', text: 'draoB X', markup: 0 },
  ]);
  assert.ok(await page.evaluate(() => window.__midi.handlersInstalled()));
  // The second of two same-named ports is the one that receives.
  await chooseOutput(page, 'out-3');
  await receive(page, [176, 30, 0]);
  assert.deepEqual(await page.evaluate(() => [...new Set(window.__midi.sent.map((m) => m.port))]), ['out-3']);
  await page.context().close();

  for (const access of ['absent', 'refused']) {
    const other = await openWith({ access, outputs, inputs: [IN] });
    assert.equal(await other.locator('#midiOutputSelect option').count(), 1, access);
    assert.equal(await other.evaluate(() => window.__midi.handlersInstalled()), false, access);
    await other.context().close();
  }
});

test('a send pass carries the checked parameters as controllers 18 to 25 on the chosen channel', async () => {
  const page = await openWith({ access: 'granted', outputs: [OUT], inputs: [IN] });
  // Nothing goes out before an output is chosen.
  await receive(page, [176, 30, 0]);
  assert.deepEqual(await sent(page), []);

  await chooseOutput(page);
  // A controller outside the table moves no slider but applies everything again.
  await receive(page, [176, 30, 0]);
  assert.deepEqual(await sent(page), DEFAULT_PASS);
  assert.equal(await slider(page, 'freq'), '440');

  await clearSent(page);
  await chooseChannel(page, 5);
  await page.uncheck('#modDepthMidi');
  await page.uncheck('#reverbSizeMidi');
  await setNow(page, 2000);
  await receive(page, [176, 30, 0]);
  assert.deepEqual(await sent(page), DEFAULT_PASS
    .filter(([, cc]) => cc !== 19 && cc !== 25)
    .map(([, cc, v]) => [0xb4, cc, v]));

  // Disabled: nothing goes out, yet incoming controllers still move sliders.
  await clearSent(page);
  await page.click('#midiToggle');
  await setNow(page, 3000);
  await receive(page, [176, 18, 127]);
  assert.deepEqual(await sent(page), []);
  assert.equal(await slider(page, 'freq'), '4000');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('one pass per 50 ms: changes inside the window are dropped, and an empty pass restarts it', async () => {
  const page = await openWith({ access: 'granted', outputs: [OUT], inputs: [IN] });
  await chooseOutput(page);
  const steps = [
    // [time, incoming controller 18 value, expected freq controller values sent so far]
    [1000, 0, [0]],
    [1030, 64, [0]],
    [1049.9, 127, [0]],
    [1050, 64, [0, 64]],
    [1099, 0, [0, 64]],
  ];
  for (const [at, value, expected] of steps) {
    await setNow(page, at);
    await receive(page, [176, 18, value]);
    const freqSent = (await sent(page)).filter(([, cc]) => cc === 18).map(([, , v]) => v);
    assert.deepEqual(freqSent, expected, `at ${at} ms`);
  }
  // The burst's last value stays unsent until the next apply that the throttle allows.
  assert.equal(await slider(page, 'freq'), '20');

  // With every matrix box cleared a pass sends nothing but still starts a new window.
  for (const id of SOUND_PARAMS) await page.uncheck(`#${id}Midi`);
  await clearSent(page);
  await setNow(page, 2000);
  await receive(page, [176, 30, 0]);
  assert.deepEqual(await sent(page), []);
  await page.check('#freqMidi');
  await setNow(page, 2049);
  await receive(page, [176, 30, 0]);
  assert.deepEqual(await sent(page), [], 'inside the window the empty pass started');
  await setNow(page, 2050);
  await receive(page, [176, 30, 0]);
  assert.deepEqual(await sent(page), [[176, 18, 0]]);
  await page.context().close();
});

test('incoming control changes on channel 1 set the sliders across their ranges; everything else is ignored', async () => {
  const page = await openWith({ access: 'granted', outputs: [OUT], inputs: [IN] });
  const moves = [
    // [controller, value, slider, expected slider text]
    [18, 64, 'freq', '2026'],
    [25, 64, 'reverbSize', '2.8'],
    [18, 0, 'freq', '20'], [18, 127, 'freq', '4000'],
    [19, 0, 'modDepth', '0'], [19, 127, 'modDepth', '2000'],
    [20, 0, 'filterCutoff', '60'], [20, 127, 'filterCutoff', '20000'],
    [21, 0, 'lfoRate', '0'], [21, 127, 'lfoRate', '50'],
    [22, 0, 'lfoAmp', '0'], [22, 127, 'lfoAmp', '2'],
    [23, 0, 'distortion', '0'], [23, 127, 'distortion', '2'],
    [24, 0, 'reverbFeedback', '0'], [24, 127, 'reverbFeedback', '0.95'],
    [25, 0, 'reverbSize', '0.5'], [25, 127, 'reverbSize', '5'],
  ];
  for (const [cc, value, id, expected] of moves) {
    await receive(page, [176, cc, value]);
    assert.equal(await slider(page, id), expected, `CC ${cc} = ${value}`);
  }
  // The readout is not refreshed by this path.
  assert.equal(await page.locator('#reverbSizeValue').textContent(), '2');

  await chooseOutput(page);
  await setNow(page, 5000);
  await clearSent(page);
  const ignored = [
    [0xb1, 18, 64], // channel 2
    [0xbf, 18, 64], // channel 16
    [0x90, 18, 64], // note on, channel 1
    [0xe0, 18, 64], // pitch bend
    [0xc0, 18], // program change
    [0xf8], // clock
    [176, 18], // cut short
  ];
  for (const bytes of ignored) await receive(page, bytes);
  assert.equal(await slider(page, 'freq'), '4000');
  assert.deepEqual(await sent(page), [], 'an ignored message applies nothing');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a burst of control changes between two frames: the first applies at once, the rest together in the next frame with each controller\'s last value', async () => {
  const page = await openWith({ access: 'granted', outputs: [OUT], inputs: [IN] });
  await chooseOutput(page);
  await nextFrame(page);
  await clearSent(page);
  // 2,000 messages over the eight controllers and one outside the table, in
  // one task, ending at 0 or 127; the clock moves 100 ms a message, so a pass
  // applied per message would go out every time.
  // What went out is read in the same task as the burst: on a slow machine a
  // display frame may run between two evaluations and apply the held rest.
  const end = (cc) => (cc % 2 ? 127 : 0);
  const atOnce = await page.evaluate(([inputId, ends]) => {
    for (let i = 0; i < 2000; i += 1) {
      const cc = 18 + (i % 9);
      window.__midi.setNow(2000 + i * 100);
      window.__midi.receive(inputId, [176, cc, i < 1991 ? (i * 37) % 128 : ends[cc - 18]]);
    }
    return window.__midi.sent.map((m) => m.data);
  }, [IN.id, [18, 19, 20, 21, 22, 23, 24, 25, 26].map(end)]);
  // The first message found no apply since the last frame and went out at
  // once (controller 18 at its first value, 0, beside the others as they
  // stood); the other 1,999 wait for the frame.
  assert.equal(atOnce.length, 8);
  assert.deepEqual(atOnce[0], [176, 18, 0]);
  await nextFrame(page);
  assert.deepEqual((await sent(page)).slice(8), [18, 19, 20, 21, 22, 23, 24, 25].map((cc) => [176, cc, end(cc)]));
  const sliders = await Promise.all(SOUND_PARAMS.map((id) => slider(page, id)));
  assert.deepEqual(sliders, ['20', '2000', '60', '50', '0', '2', '0', '5']);
  await nextFrame(page);
  assert.equal((await sent(page)).length, 16, 'nothing is applied again');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('an output wired back to an input echoes once on channel 1 and is ignored on other channels', async () => {
  for (const [channel, expectedFreq] of [[1, '427'], [2, '440']]) {
    const loop = { id: 'loop', name: 'Loop', loop: true };
    const page = await openWith({ access: 'granted', outputs: [loop], inputs: [IN, loop] });
    await chooseOutput(page, 'loop');
    await chooseChannel(page, channel);
    await receive(page, [176, 30, 0]);
    // Let the echo arrive and be applied (the clock stands still, so it falls inside the window).
    await page.evaluate(() => new Promise((done) => setTimeout(done, 20)));
    await nextFrame(page);
    assert.equal(await slider(page, 'freq'), expectedFreq, `channel ${channel}`);
    assert.equal((await sent(page)).length, 8, 'the echo sends nothing further');
    await page.context().close();
  }
});

test('ports that come and go: new inputs are heard, new outputs listed, a chosen output that went away is marked and used again', async () => {
  const page = await openWith({ access: 'granted', outputs: [OUT], inputs: [IN] });
  const options = () => page.$$eval('#midiOutputSelect option', (list) => list.map((o) => [o.value, o.textContent]));
  const chosen = () => page.$eval('#midiOutputSelect', (select) => select.value);
  const pass = async (at, value) => {
    await setNow(page, at);
    await receive(page, [176, 18, value]);
    return sent(page);
  };
  await chooseOutput(page);

  // A controller plugged in later is heard at once.
  await page.evaluate(() => window.__midi.plug({ type: 'input', id: 'in-2', name: 'Pads' }));
  await receive(page, [176, 18, 127], 'in-2');
  assert.equal(await slider(page, 'freq'), '4000');
  // A synthesizer started later is listed; the choice stays.
  await page.evaluate(() => window.__midi.plug({ type: 'output', id: 'out-2', name: 'Drums' }));
  assert.deepEqual(await options(), [['', 'Select MIDI Output Port'], ['out-1', 'Synth Out'], ['out-2', 'Drums']]);
  assert.equal(await chosen(), 'out-1');

  // The chosen output goes away: marked, nothing sent to it, status as it was.
  await page.evaluate(() => window.__midi.unplug('output', 'out-1'));
  assert.deepEqual((await options())[1], ['out-1', 'Synth Out (disconnected)']);
  await clearSent(page);
  assert.deepEqual(await pass(2000, 64), []);
  assert.equal(await status(page), 'Connected (Output selected)');
  assert.equal(await chosen(), 'out-1');

  // Back again: the same port receives the next pass.
  await page.evaluate(() => window.__midi.plug({ type: 'output', id: 'out-1', name: 'Synth Out' }));
  assert.deepEqual((await options())[1], ['out-1', 'Synth Out']);
  assert.equal((await pass(3000, 64))[0].join(), '176,18,64');

  // Away again, and another port of its name appears: that one takes its place.
  await page.evaluate(() => window.__midi.unplug('output', 'out-1'));
  await page.evaluate(() => window.__midi.plug({ type: 'output', id: 'out-9', name: 'Synth Out' }));
  assert.equal(await chosen(), 'out-9');
  await clearSent(page);
  await pass(4000, 64);
  assert.deepEqual(await page.evaluate(() => [...new Set(window.__midi.sent.map((m) => m.port))]), ['out-9']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

