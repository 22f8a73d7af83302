// SPDX-License-Identifier: GPL-3.0-or-later
// Motion-sensor control of the LFO and of freeze.
//
// While the sensors are enabled, each device-motion reading (acceleration
// including gravity, m/s², in the device's axes) sets `lfoRate` from the tilt
// along x and `lfoAmp` from the tilt along y, both measured from a calibrated
// rest position and scaled by the `sensorSensitivity` slider. The z axis may
// toggle freeze: in shake mode when |z| exceeds the `freezeThreshold` slider,
// in tilt mode when z falls below −8 m/s², never twice within 1000 ms.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { readParam, writeParam } from '../engine/param_model.js';
import { updateParams } from '../engine/voice.js';
import { toggleFreeze } from '../engine/freeze.js';
import { stopRandomizer } from '../modulation/randomizer.js';

/** A reading span of this many m/s² (times the sensitivity) sweeps a slider's whole range. */
const READING_SPAN = 10;
const LFO_RATE_FULL_SCALE = 50;
const LFO_AMP_FULL_SCALE = 2;
/** Tilt mode triggers when z falls below this (m/s²): the device turned face down. */
const TILT_TRIGGER_Z = -8;
/** Two motion-triggered freeze toggles are always more than this apart (ms). */
const FREEZE_REFRACTORY_MS = 1000;

/** What motion drives; `initSensors` may replace any of them (tests record the calls). */
const DEFAULT_ACTIONS = { applyParams: updateParams, toggleFreeze, stopRandomizer };
let actions = DEFAULT_ACTIONS;

const SENSOR_BUTTONS = ['sensorToggle', 'calibrateToggle', 'freezeModeToggle', 'freezeSensorToggle'];

const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));

/** An axis value is usable when it is a finite number; null, undefined and NaN count as missing. */
const isAxis = (value) => typeof value === 'number' && Number.isFinite(value);

/**
 * The LFO settings for one reading: the tilt from the rest position along x
 * gives the rate (0 … 50), along y the amplitude (0 … 2), at full scale after
 * 10 m/s² ÷ `sensitivity`. Tilting the other way holds them at 0.
 */
export function motionToLfo(reading, calibration, sensitivity) {
  return {
    rate: clamp(((reading.x - calibration.x) / READING_SPAN) * LFO_RATE_FULL_SCALE * sensitivity, 0, LFO_RATE_FULL_SCALE),
    amp: clamp(((reading.y - calibration.y) / READING_SPAN) * LFO_AMP_FULL_SCALE * sensitivity, 0, LFO_AMP_FULL_SCALE),
  };
}

/** Whether a z reading calls for a freeze toggle in the given mode. */
export function freezeTriggerHolds(z, isShakeMode, threshold) {
  return isShakeMode ? Math.abs(z) > threshold : z < TILT_TRIGGER_Z;
}

/** The `sensor status text` for the current flags. */
export function sensorStatusText() {
  const mode = state.isFreezeShakeMode ? 'Shake' : 'Tilt';
  const freezeSensor = state.isFreezeSensorActive ? 'On' : 'Off';
  const lead = state.isSensorActive ? 'Active (Calibrated,' : "Supported (Hold steady and click 'Calibrate Sensors',";
  return `${lead} ${mode} Mode, Freeze Sensor ${freezeSensor})`;
}

function writeSensorStatus() {
  platform.byId('sensorStatus').textContent = sensorStatusText();
}

/** The motion handler: control first, then a pending calibration. */
export function handleMotion(event) {
  const reading = event?.accelerationIncludingGravity ?? null;

  if (state.isSensorActive && reading && isAxis(reading.x) && isAxis(reading.y) && isAxis(reading.z)) {
    const { rate, amp } = motionToLfo(reading, state.calibrationData, readParam('sensorSensitivity'));
    writeParam('lfoRate', rate);
    writeParam('lfoAmp', amp);
    actions.applyParams();

    if (state.isFreezeSensorActive) {
      const threshold = readParam('freezeThreshold');
      const now = platform.now();
      if (freezeTriggerHolds(reading.z, state.isFreezeShakeMode, threshold) && now - state.lastFreezeTrigger > FREEZE_REFRACTORY_MS) {
        // Not awaited: the refractory time counts from the trigger, not from
        // the end of the freeze render.
        actions.toggleFreeze();
        state.lastFreezeTrigger = now;
      }
    }
  }

  if (state.isCalibrating) {
    state.calibrationData = {
      x: reading && isAxis(reading.x) ? reading.x : 0,
      y: reading && isAxis(reading.y) ? reading.y : 0,
    };
    state.isCalibrating = false;
    platform.byId('calibrateToggle').textContent = 'Calibrate Sensors';
    writeSensorStatus();
  }
}

/** Click on `sensorToggle`: enables or disables motion control. */
export function toggleSensors() {
  state.isSensorActive = !state.isSensorActive;
  platform.byId('sensorToggle').textContent = state.isSensorActive ? 'Disable Sensors' : 'Enable Sensors';
  // The sensors take over the LFO: a running randomizer stops.
  if (state.isSensorActive) actions.stopRandomizer();
  writeSensorStatus();
  if (!state.isSensorActive) state.calibrationData = { x: 0, y: 0 };
}

/** Click on `calibrateToggle`: the next reading becomes the rest position (only while enabled). */
export function calibrateSensors() {
  if (!state.isSensorActive) return;
  state.isCalibrating = true;
  platform.byId('calibrateToggle').textContent = 'Calibrating...';
}

/** Click on `freezeModeToggle`: switches between shake and tilt triggers. */
export function toggleFreezeMode() {
  state.isFreezeShakeMode = !state.isFreezeShakeMode;
  writeFreezeModeLabel();
  writeSensorStatus();
}

/** Click on `freezeSensorToggle`: lets motion toggle freeze, or not. */
export function toggleFreezeSensor() {
  state.isFreezeSensorActive = !state.isFreezeSensorActive;
  writeFreezeSensorLabel();
  writeSensorStatus();
}

// Each label names what the next click selects.
function writeFreezeModeLabel() {
  platform.byId('freezeModeToggle').textContent = state.isFreezeShakeMode ? 'Freeze: Tilt Mode' : 'Freeze: Shake Mode';
}

function writeFreezeSensorLabel() {
  platform.byId('freezeSensorToggle').textContent = state.isFreezeSensorActive ? 'Disable Freeze Sensor' : 'Enable Freeze Sensor';
}

/**
 * Sets both freeze-sensor choices at once (remembered settings). The status
 * text follows only where the platform has motion sensors; elsewhere it keeps
 * saying so.
 */
export function setFreezeChoices({ freezeSensor, shakeMode }) {
  if (state.isFreezeSensorActive === freezeSensor && state.isFreezeShakeMode === shakeMode) return;
  state.isFreezeSensorActive = freezeSensor;
  state.isFreezeShakeMode = shakeMode;
  writeFreezeModeLabel();
  writeFreezeSensorLabel();
  if (platform.hasDeviceMotion()) writeSensorStatus();
}

export function registerSensorHandlers() {
  platform.byId('sensorToggle').addEventListener('click', toggleSensors);
  platform.byId('calibrateToggle').addEventListener('click', calibrateSensors);
  platform.byId('freezeModeToggle').addEventListener('click', toggleFreezeMode);
  platform.byId('freezeSensorToggle').addEventListener('click', toggleFreezeSensor);
}

/**
 * Subscribes to motion events where the platform has them; otherwise disables
 * the sensor controls. `overrides` replaces what motion drives: `applyParams`,
 * `toggleFreeze`, `stopRandomizer` (the voice's, freeze's and the
 * randomizer's own by default).
 */
export function initSensors(overrides = {}) {
  actions = { ...DEFAULT_ACTIONS, ...overrides };
  if (!platform.hasDeviceMotion()) {
    platform.byId('sensorStatus').textContent = 'Not supported';
    for (const id of SENSOR_BUTTONS) platform.byId(id).disabled = true;
    return;
  }
  platform.onDeviceMotion(handleMotion);
  writeSensorStatus();
}
