// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeParam } from '../../document/engine/param_model.js';
import { fakeEnvironment } from './fake_env.js';
import { setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import { initSensors, registerSensorHandlers } from '../../document/control/sensors.js';
import { registerRandomizerHandlers, toggleRandomize, toggleMode } from '../../document/modulation/randomizer.js';

// Applying the parameters and toggling freeze are replaced by recorders, so
// that these tests see exactly when the motion handler does either.
const calls = [];
const record = (name) => () => calls.push(name);
const recordingActions = { applyParams: record('updateParams'), toggleFreeze: record('toggleFreeze') };

const count = (name) => calls.filter((c) => c === name).length;

/** A fresh page with motion support; `motion(x, y, z)` delivers one reading. */
function setup({ supported = true } = {}) {
  const env = fakeEnvironment({ random: Array(200).fill(0.4) });
  const handlers = [];
  setPlatform({ hasDeviceMotion: () => supported, onDeviceMotion: (h) => handlers.push(h) });
  calls.length = 0;
  registerSensorHandlers();
  initSensors(recordingActions);
  const emit = (event) => handlers.forEach((h) => h(event));
  const motion = (x, y, z = 9.81) => emit({ accelerationIncludingGravity: { x, y, z } });
  const click = (id) => env.byId(id).click();
  const slider = (id) => env.byId(id).value;
  return { env, handlers, emit, motion, click, slider };
}

test('tilt maps onto the LFO sliders, scaled by the sensitivity read at every event', () => {
  const { motion, click, slider } = setup();
  click('sensorToggle');
  // [sensitivity, calibration x, y, reading x, y, lfoRate, lfoAmp]
  const cases = [
    [1, 0, 0, 10, 10, '50', '2'],
    [1, 0, 0, 5, 5, '25', '1'],
    [1, 0, 0, 15, 30, '50', '2'],
    [2, 0, 0, 5, 5, '50', '2'],
    [2, 0, 0, 2.5, 2.5, '25', '1'],
    [0.5, 0, 0, 20, 20, '50', '2'],
    [0.5, 0, 0, 10, 10, '25', '1'],
    [1, 3, 4, 3, 4, '0', '0'], // at rest
    [1, 3, 4, 1, -6, '0', '0'], // below rest
    [2, 3, -2, 5, 3, '20', '2'], // above rest
    [0.5, 3, -2, 5, 3, '5', '0.5'],
    [1, 0, 0, 2.48, 1.234, '12', '0.25'], // a rate of 12.4 reaches the slider as 12
  ];
  let events = 0;
  for (const [s, cx, cy, x, y, rate, amp] of cases) {
    writeParam('sensorSensitivity', String(s));
    state.calibrationData = { x: cx, y: cy };
    motion(x, y);
    events += 1;
    assert.deepEqual([slider('lfoRate'), slider('lfoAmp')], [rate, amp], `s=${s} rest=(${cx},${cy}) reading=(${x},${y})`);
    assert.equal(count('updateParams'), events, 'one updateParams per event');
  }
});

test('a reading without all three axes drives nothing and triggers nothing', () => {
  const { env, emit, click, slider } = setup();
  click('sensorToggle');
  env.now = 5000;
  const incomplete = [
    {},
    { accelerationIncludingGravity: null },
    { accelerationIncludingGravity: { x: 10, y: 10, z: null } },
    { accelerationIncludingGravity: { x: null, y: 10, z: 19 } },
    { accelerationIncludingGravity: { y: 10, z: 19 } },
    { accelerationIncludingGravity: { x: 10, y: NaN, z: 19 } },
  ];
  for (const event of incomplete) emit(event);
  assert.deepEqual([slider('lfoRate'), slider('lfoAmp')], ['5', '0.5']);
  assert.deepEqual(calls, []);
});

test('motion drives nothing while the sensors are disabled', () => {
  const { env, motion, slider } = setup();
  env.now = 5000;
  motion(10, 10, 19);
  assert.deepEqual([slider('lfoRate'), slider('lfoAmp')], ['5', '0.5']);
  assert.deepEqual(calls, []);
});

test('a calibration is taken from the next reading and applies from the one after', () => {
  const { env, motion, emit, click, slider } = setup();
  click('calibrateToggle'); // disabled: does nothing
  assert.equal(state.isCalibrating, false);
  assert.equal(env.byId('calibrateToggle').textContent, '');

  click('sensorToggle');
  click('calibrateToggle');
  assert.equal(env.byId('calibrateToggle').textContent, 'Calibrating...');
  motion(4, 6);
  // The capturing event itself is still mapped from the old rest position.
  assert.deepEqual([slider('lfoRate'), slider('lfoAmp')], ['20', '1.2']);
  assert.equal(env.byId('calibrateToggle').textContent, 'Calibrate Sensors');
  assert.equal(env.byId('sensorStatus').textContent, 'Active (Calibrated, Shake Mode, Freeze Sensor On)');
  motion(4, 6);
  assert.deepEqual([slider('lfoRate'), slider('lfoAmp')], ['0', '0']);
  motion(6, 7);
  assert.deepEqual([slider('lfoRate'), slider('lfoAmp')], ['10', '0.2']);

  // Missing axes of the capturing reading count as 0.
  click('calibrateToggle');
  emit({});
  assert.deepEqual(state.calibrationData, { x: 0, y: 0 });
  click('calibrateToggle');
  emit({ accelerationIncludingGravity: { x: 2, y: null, z: null } });
  assert.deepEqual(state.calibrationData, { x: 2, y: 0 });

  // Disabling resets the rest position; a calibration still pending completes
  // with the next reading although the sensors are off, and holds at the next enable.
  click('calibrateToggle');
  click('sensorToggle');
  assert.deepEqual(state.calibrationData, { x: 0, y: 0 });
  motion(2, 2);
  assert.deepEqual([slider('lfoRate'), slider('lfoAmp')], ['10', '0.2'], 'disabled: untouched');
  assert.deepEqual(state.calibrationData, { x: 2, y: 2 });
  click('sensorToggle');
  motion(4, 4);
  assert.deepEqual([slider('lfoRate'), slider('lfoAmp')], ['10', '0.4']);
});

test('shake and tilt toggle freeze at most once per refractory time', () => {
  // Each step: [clock ms, z, toggles so far]. Setup per scenario: tilt mode,
  // freeze threshold, freeze sensor on.
  const scenarios = [
    {
      name: 'shake above the threshold',
      tilt: false, threshold: '18', sensor: true,
      steps: [[1000, 19, 0], [1000.5, 19, 1], [1500, -19, 1], [2000.5, 19, 1], [2001, 17.9, 1], [2001, 18, 1], [2001, -18.1, 2]],
    },
    {
      name: 'tilt below −8 whatever the threshold',
      tilt: true, threshold: '0', sensor: true,
      steps: [[5000, 9.81, 0], [5000, 19, 0], [5000, -8, 0], [5000, -8.01, 1], [6000, -9.81, 1], [6001, -9.81, 2]],
    },
    {
      name: 'tilt with the threshold at its top',
      tilt: true, threshold: '20', sensor: true,
      steps: [[5000, -9, 1]],
    },
    {
      name: 'freeze sensor off',
      tilt: false, threshold: '5', sensor: false,
      steps: [[5000, 19, 0], [7000, -19, 0]],
    },
  ];
  for (const { name, tilt, threshold, sensor, steps } of scenarios) {
    const { env, motion, click } = setup();
    click('sensorToggle');
    if (tilt) click('freezeModeToggle');
    if (!sensor) click('freezeSensorToggle');
    writeParam('freezeThreshold', threshold);
    for (const [at, z, toggles] of steps) {
      env.now = at;
      motion(1, 1, z);
      assert.equal(count('toggleFreeze'), toggles, `${name}: z=${z} at ${at} ms`);
    }
    assert.equal(count('updateParams'), steps.length, `${name}: every event drives the LFO`);
  }
});

test('a trigger that persists toggles freeze again each time more than 1000 ms have passed', () => {
  for (const [tilt, z] of [[false, 9.81], [true, -9.81]]) {
    const { env, motion, click } = setup();
    click('sensorToggle');
    if (tilt) click('freezeModeToggle');
    writeParam('freezeThreshold', '5'); // below |z| at rest
    const toggledAt = [];
    for (let at = 0; at <= 3500; at += 100) {
      env.now = at;
      const before = count('toggleFreeze');
      motion(0, 0, z);
      if (count('toggleFreeze') > before) toggledAt.push(at);
    }
    assert.deepEqual(toggledAt, [1100, 2200, 3300], tilt ? 'tilt' : 'shake');
  }
});

test('enabling the sensors stops a running randomizer and relabels its button', () => {
  // [gradual mode, interval, label after the stop]
  const cases = [
    [false, '2.5', 'Random Every 2.5s'],
    [true, '0.05', 'Gradual Every 50ms'],
  ];
  for (const [gradual, interval, label] of cases) {
    const { env, click } = setup();
    registerRandomizerHandlers();
    env.byId('attractorSelect').value = 'lorenz';
    writeParam('randomInterval', interval);
    if (gradual) toggleMode();
    toggleRandomize();
    assert.equal(state.isRandomizing, true);
    env.advance(16);
    env.frame();
    assert.ok(state.transitionProgress > 0);

    click('sensorToggle');
    assert.equal(state.isRandomizing, false);
    assert.equal(state.transitionProgress, 0);
    assert.equal(env.byId('randomizeToggle').textContent, label);
    env.frame(); // the pending step ends the loop
    assert.equal(env.pendingFrames, 0);

    click('sensorToggle'); // disabling does not restart it
    assert.equal(state.isRandomizing, false);
    assert.equal(env.byId('randomizeToggle').textContent, label);
  }

  // With the randomizer stopped, enabling leaves its button alone.
  const { env, click } = setup();
  env.byId('randomizeToggle').textContent = 'Randomize Every 50ms';
  click('sensorToggle');
  assert.equal(env.byId('randomizeToggle').textContent, 'Randomize Every 50ms');
});

test('every sensor label and status text follows the flags', () => {
  const { env, click } = setup();
  const supported = "Supported (Hold steady and click 'Calibrate Sensors',";
  const text = (id) => env.byId(id).textContent;
  assert.equal(text('sensorStatus'), `${supported} Shake Mode, Freeze Sensor On)`);
  // [click, sensorToggle, freezeModeToggle, freezeSensorToggle, sensorStatus]
  const steps = [
    ['sensorToggle', 'Disable Sensors', '', '', 'Active (Calibrated, Shake Mode, Freeze Sensor On)'],
    ['freezeModeToggle', 'Disable Sensors', 'Freeze: Shake Mode', '', 'Active (Calibrated, Tilt Mode, Freeze Sensor On)'],
    ['freezeSensorToggle', 'Disable Sensors', 'Freeze: Shake Mode', 'Enable Freeze Sensor', 'Active (Calibrated, Tilt Mode, Freeze Sensor Off)'],
    ['sensorToggle', 'Enable Sensors', 'Freeze: Shake Mode', 'Enable Freeze Sensor', `${supported} Tilt Mode, Freeze Sensor Off)`],
    ['freezeModeToggle', 'Enable Sensors', 'Freeze: Tilt Mode', 'Enable Freeze Sensor', `${supported} Shake Mode, Freeze Sensor Off)`],
    ['freezeSensorToggle', 'Enable Sensors', 'Freeze: Tilt Mode', 'Disable Freeze Sensor', `${supported} Shake Mode, Freeze Sensor On)`],
    ['sensorToggle', 'Disable Sensors', 'Freeze: Tilt Mode', 'Disable Freeze Sensor', 'Active (Calibrated, Shake Mode, Freeze Sensor On)'],
  ];
  for (const [id, ...expected] of steps) {
    click(id);
    const shown = ['sensorToggle', 'freezeModeToggle', 'freezeSensorToggle', 'sensorStatus'].map(text);
    assert.deepEqual(shown, expected, `after ${id}`);
  }
});

test('without motion support the sensor controls say "Not supported" and are disabled', () => {
  const { env, handlers, click } = setup({ supported: false });
  assert.equal(env.byId('sensorStatus').textContent, 'Not supported');
  const buttons = ['sensorToggle', 'calibrateToggle', 'freezeModeToggle', 'freezeSensorToggle'];
  assert.deepEqual(buttons.map((id) => env.byId(id).disabled), [true, true, true, true]);
  assert.equal(handlers.length, 0, 'no subscription');
  for (const id of buttons) click(id);
  assert.equal(state.isSensorActive, false);
  assert.equal(env.byId('sensorStatus').textContent, 'Not supported');
});
