// SPDX-License-Identifier: GPL-3.0-or-later
// Motion-sensor control as a player meets it in the page: synthetic
// `devicemotion` events drive the LFO sliders and freeze. The document clock
// is driven by hand. Chromium has `DeviceMotionEvent` of its own; the web view
// of the desktop host does not, and gets it from the host's injected script,
// which is tried here too in place of Chromium's.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './harness.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const hostScript = readFileSync(resolve(root, 'src/motion/device_motion_event.js'), 'utf8');

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

/** `motion`: 'native' (Chromium's own), 'host' (the host's script in its place) or 'absent'. */
function installMotion({ motion, hostScript: script }) {
  let now = 5000;
  performance.now = () => now;
  window.__setNow = (ms) => { now = ms; };
  if (motion !== 'native') delete window.DeviceMotionEvent;
  if (motion === 'host') (0, eval)(script);
}

const open = (motion) => session.newPage({ init: installMotion, initArg: { motion, hostScript } });
const text = (page, id) => page.locator(`#${id}`).textContent();
const slider = (page, id) => page.evaluate((i) => document.getElementById(i).value, id);
const setNow = (page, ms) => page.evaluate((t) => window.__setNow(t), ms);
/** Dispatches a reading the way the host does. */
const motion = (page, x, y, z = 9.81) =>
  page.evaluate(([a, b, c]) => window.dispatchEvent(new DeviceMotionEvent('devicemotion',
    { accelerationIncludingGravity: { x: a, y: b, z: c }, interval: 16 })), [x, y, z]);
const lfo = async (page) => [await slider(page, 'lfoRate'), await slider(page, 'lfoAmp')];

const SUPPORTED = "Supported (Hold steady and click 'Calibrate Sensors', Shake Mode, Freeze Sensor On)";

for (const kind of ['native', 'host']) {
  test(`tilt plays the LFO and a shake toggles freeze (${kind} motion events)`, async () => {
    const page = await open(kind);
    assert.equal(await text(page, 'sensorStatus'), SUPPORTED);
    assert.equal(await text(page, 'freezeModeToggle'), 'Freeze: Tilt Mode');
    assert.equal(await text(page, 'freezeSensorToggle'), 'Disable Freeze Sensor');

    await motion(page, 10, 10);
    assert.deepEqual(await lfo(page), ['5', '0.5'], 'disabled: untouched');

    await page.click('#sensorToggle');
    assert.equal(await text(page, 'sensorToggle'), 'Disable Sensors');
    assert.equal(await text(page, 'sensorStatus'), 'Active (Calibrated, Shake Mode, Freeze Sensor On)');
    await motion(page, 2.48, 5);
    assert.deepEqual(await lfo(page), ['12', '1']);

    await page.click('#calibrateToggle');
    assert.equal(await text(page, 'calibrateToggle'), 'Calibrating...');
    await motion(page, 1, 1);
    assert.equal(await text(page, 'calibrateToggle'), 'Calibrate Sensors');
    await motion(page, 3, 2);
    assert.deepEqual(await lfo(page), ['10', '0.2']);

    await motion(page, 3, 2, 19);
    await page.waitForFunction(() => document.getElementById('freezeToggle').textContent === 'Unfreeze');
    await setNow(page, 5900);
    await motion(page, 3, 2, -19);
    assert.equal(await text(page, 'freezeToggle'), 'Unfreeze', 'within the refractory time');
    await setNow(page, 6001);
    await motion(page, 3, 2, 19);
    assert.equal(await text(page, 'freezeToggle'), 'Freeze Effect');

    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}

test('enabling the sensors stops the randomizer and relabels its button', async () => {
  const page = await open('native');
  await page.evaluate(() => {
    const interval = document.getElementById('randomInterval');
    interval.value = '2.5';
    interval.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.click('#randomizeToggle');
  assert.equal(await text(page, 'randomizeToggle'), 'Stop Random Every 2.5s');
  await page.click('#sensorToggle');
  assert.equal(await text(page, 'randomizeToggle'), 'Random Every 2.5s');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('without motion events the sensor controls say "Not supported" and are disabled', async () => {
  const page = await open('absent');
  assert.equal(await text(page, 'sensorStatus'), 'Not supported');
  for (const id of ['sensorToggle', 'calibrateToggle', 'freezeModeToggle', 'freezeSensorToggle']) {
    assert.equal(await page.locator(`#${id}`).isDisabled(), true, id);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
