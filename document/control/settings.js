// SPDX-License-Identifier: GPL-3.0-or-later
// The player's settings as one record: gathered from the panel, written as a
// small versioned JSON text, read back with every value checked, and applied
// to the panel all at once, as the player's own moves would apply them.
//
// What is kept: the thirteen sliders, the randomizer's checkboxes, whether the
// reverb takes part in randomizing, the randomizer's mode and attractor, MIDI
// sending on or off with its channel, output port (by name) and matrix
// checkboxes, and the freeze sensor's choices. A preset adds the recorded
// parameter motion. Running things (oscillator, LFO, reverb, randomizer,
// looper, freeze, sensors, a take) are never kept: they start stopped.

import { platform } from '../platform.js';
import { ANIMATION_CHOICES, state } from '../state.js';
import { PARAMS, PARAM_BY_ID, SOUND_PARAMS, paramValue } from '../engine/params.js';
import { inputParam, readParam } from '../engine/param_model.js';
import { stopRandomizer, toggleMode, toggleReverbRandom } from '../modulation/randomizer.js';
import { loadRecordedMotion, stopLooper } from '../modulation/looper.js';
import { chosenOutputName, chooseMidiOutput, toggleMidi } from './midi.js';
import { setFreezeChoices } from './sensors.js';

/** The version of the text this build writes; it reads this one and older. */
export const SETTINGS_VERSION = 1;

const ATTRACTORS = ['lorenz', 'rossler', 'chua'];
const MODES = ['random', 'gradual'];
const FREEZE_TRIGGERS = ['shake', 'tilt'];

/** A motion take is at most 4 s of 50 ms snapshots; this leaves room. */
const MAX_MOTION_SNAPSHOTS = 200;
const MAX_PORT_NAME = 256;

/** The settings the page starts with. */
export function startingSettings() {
  const each = (value) => Object.fromEntries(SOUND_PARAMS.map((id) => [id, value]));
  return {
    sliders: Object.fromEntries(PARAMS.map((p) => [p.id, p.defaultValue])),
    randomize: each(true),
    reverbInRandom: true,
    mode: 'random',
    attractor: 'lorenz',
    midi: { enabled: true, channel: 0, output: null, send: each(true) },
    sensors: { freezeSensor: true, freezeTrigger: 'shake' },
    motion: [],
  };
}

/** The settings as the panel holds them now. */
export function gatherSettings() {
  const checked = (id) => Boolean(platform.byId(id).checked);
  return {
    sliders: Object.fromEntries(PARAMS.map((p) => [p.id, readParam(p.id)])),
    randomize: Object.fromEntries(SOUND_PARAMS.map((id) => [id, checked(PARAM_BY_ID[id].randomCheckbox)])),
    reverbInRandom: state.isReverbRandomized,
    mode: state.isGradualMode ? 'gradual' : 'random',
    attractor: platform.byId('attractorSelect').value,
    midi: {
      enabled: state.isMidiActive,
      channel: state.midiChannel,
      output: chosenOutputName(),
      send: Object.fromEntries(SOUND_PARAMS.map((id) => [id, checked(PARAM_BY_ID[id].midiCheckbox)])),
    },
    sensors: { freezeSensor: state.isFreezeSensorActive, freezeTrigger: state.isFreezeShakeMode ? 'shake' : 'tilt' },
    motion: state.playbackBuffer.map((snapshot) => ({ ...snapshot })),
  };
}

/**
 * The text of `settings`: pretty-printed JSON, one motion snapshot per line.
 * Without `withMotion` (the remembered state) the motion is left out.
 */
export function settingsText(settings, { withMotion = true } = {}) {
  const { motion, ...rest } = settings;
  const body = { version: SETTINGS_VERSION, ...rest };
  const text = JSON.stringify(body, null, 2);
  if (!withMotion || motion.length === 0) return `${text}\n`;
  const lines = motion.map((snapshot) => `    ${JSON.stringify(snapshot)}`).join(',\n');
  return `${text.slice(0, -2)},\n  "motion": [\n${lines}\n  ]\n}\n`;
}

/** A value of the file that cannot be used; `path` names it ("sliders.freq"). */
class Unusable extends Error {}

const typeName = (value) => (value === null ? 'null' : Array.isArray(value) ? 'a list' : typeof value);

function expect(ok, path, wanted, value) {
  if (!ok) throw new Unusable(`“${path}” should be ${wanted}, not ${typeName(value)}.`);
}

/** A slider value: a number inside the slider's range, moved to its step grid as every write is. */
function sliderValue(value, param, path) {
  expect(typeof value === 'number', path, 'a number', value);
  // JSON reads a number too large for a double (1e999) as Infinity.
  if (!Number.isFinite(value)) throw new Unusable(`“${path}” should be a finite number, not ${value}.`);
  if (value < param.minValue || value > param.maxValue) {
    throw new Unusable(`“${path}” is ${value}, outside its range ${param.min} to ${param.max}.`);
  }
  return paramValue(value, param);
}

/** `record[key]`, or `fallback` when absent; `read(value, path)` checks what is there. */
function field(record, key, path, fallback, read) {
  if (!Object.hasOwn(record, key)) return fallback;
  return read(record[key], path ? `${path}.${key}` : key);
}

function object(value, path) {
  expect(value !== null && typeof value === 'object' && !Array.isArray(value), path, 'an object', value);
  return value;
}

function boolean(value, path) {
  expect(typeof value === 'boolean', path, 'true or false', value);
  return value;
}

function oneOf(choices) {
  return (value, path) => {
    expect(typeof value === 'string', path, `one of ${choices.join(', ')}`, value);
    if (!choices.includes(value)) throw new Unusable(`“${path}” is "${value}", not one of ${choices.join(', ')}.`);
    return value;
  };
}

function booleansOf(ids, fallback) {
  return (value, path) => {
    const record = object(value, path);
    return Object.fromEntries(ids.map((id) => [id, field(record, id, path, fallback[id], boolean)]));
  };
}

function channel(value, path) {
  expect(Number.isInteger(value), path, 'a whole number', value);
  if (value < 0 || value > 15) throw new Unusable(`“${path}” is ${value}, outside 0 to 15.`);
  return value;
}

function portName(value, path) {
  if (value === null) return null;
  expect(typeof value === 'string' && value.length <= MAX_PORT_NAME, path, 'a port name or null', value);
  return value;
}

function motion(value, path) {
  expect(Array.isArray(value), path, 'a list', value);
  if (value.length > MAX_MOTION_SNAPSHOTS) {
    throw new Unusable(`“${path}” holds ${value.length} snapshots, more than ${MAX_MOTION_SNAPSHOTS}.`);
  }
  return value.map((item, index) => {
    const at = `${path}[${index}]`;
    const snapshot = object(item, at);
    return Object.fromEntries(
      SOUND_PARAMS.map((id) => {
        expect(Object.hasOwn(snapshot, id), `${at}.${id}`, 'a number', undefined);
        return [id, sliderValue(snapshot[id], PARAM_BY_ID[id], `${at}.${id}`)];
      }),
    );
  });
}

/**
 * Reads a settings text. Returns `{ settings }` with every value checked (a
 * missing value takes its starting value; numbers move to their slider's
 * step grid) or `{ problem }`, a sentence for the player.
 */
export function readSettingsText(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    return { problem: `It is not a settings file (not valid JSON: ${error.message}).` };
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed) || !Object.hasOwn(parsed, 'version')) {
    return { problem: 'It is not a settings file (it has no “version”).' };
  }
  const { version } = parsed;
  if (!Number.isInteger(version) || version < 1) {
    return { problem: `It is not a settings file (“version” is ${JSON.stringify(version)}).` };
  }
  if (version > SETTINGS_VERSION) {
    return {
      problem: `It was written by a newer version of Vornix (format ${version}; this one reads format ${SETTINGS_VERSION}).`,
    };
  }
  const start = startingSettings();
  try {
    const sliderRecord = field(parsed, 'sliders', '', {}, object);
    const sliders = Object.fromEntries(
      PARAMS.map((p) => [p.id, field(sliderRecord, p.id, 'sliders', p.def, (v, at) => sliderValue(v, p, at))]),
    );
    const midiRecord = field(parsed, 'midi', '', {}, object);
    const sensorRecord = field(parsed, 'sensors', '', {}, object);
    const settings = {
      sliders,
      randomize: field(parsed, 'randomize', '', start.randomize, booleansOf(SOUND_PARAMS, start.randomize)),
      reverbInRandom: field(parsed, 'reverbInRandom', '', true, boolean),
      mode: field(parsed, 'mode', '', 'random', oneOf(MODES)),
      attractor: field(parsed, 'attractor', '', 'lorenz', oneOf(ATTRACTORS)),
      midi: {
        enabled: field(midiRecord, 'enabled', 'midi', true, boolean),
        channel: field(midiRecord, 'channel', 'midi', 0, channel),
        output: field(midiRecord, 'output', 'midi', null, portName),
        send: field(midiRecord, 'send', 'midi', start.midi.send, booleansOf(SOUND_PARAMS, start.midi.send)),
      },
      sensors: {
        freezeSensor: field(sensorRecord, 'freezeSensor', 'sensors', true, boolean),
        freezeTrigger: field(sensorRecord, 'freezeTrigger', 'sensors', 'shake', oneOf(FREEZE_TRIGGERS)),
      },
      motion: field(parsed, 'motion', '', [], motion),
      animation: field(parsed, 'animation', '', null, oneOf(ANIMATION_CHOICES)),
    };
    return { settings };
  } catch (error) {
    if (error instanceof Unusable) return { problem: error.message };
    throw error;
  }
}

/**
 * Applies checked settings to the panel. A running randomizer or looper stops
 * first; each parameter whose value changes takes it as the player's own
 * move, so its slider, its readout and the sound follow.
 */
export function applySettings(settings) {
  stopRandomizer();
  if (state.isPlayingBack || state.isRecordingPlayback) stopLooper();

  if (state.isGradualMode !== (settings.mode === 'gradual')) toggleMode();
  if (state.isReverbRandomized !== settings.reverbInRandom) toggleReverbRandom();
  const attractor = platform.byId('attractorSelect');
  if (attractor.value !== settings.attractor) {
    attractor.value = settings.attractor;
    attractor.dispatchEvent(new Event('change'));
  }
  for (const id of SOUND_PARAMS) {
    platform.byId(PARAM_BY_ID[id].randomCheckbox).checked = settings.randomize[id];
    platform.byId(PARAM_BY_ID[id].midiCheckbox).checked = settings.midi.send[id];
  }
  for (const p of PARAMS) {
    if (readParam(p.id) !== settings.sliders[p.id]) inputParam(p.id, settings.sliders[p.id]);
  }
  if (state.isMidiActive !== settings.midi.enabled) toggleMidi();
  chooseMidiOutput(settings.midi.output, settings.midi.channel);
  setFreezeChoices({
    freezeSensor: settings.sensors.freezeSensor,
    shakeMode: settings.sensors.freezeTrigger === 'shake',
  });
  loadRecordedMotion(settings.motion);
}
