// MIDI control changes out (controllers 18 to 25 on the chosen port and
// channel, at most one pass per 50 ms) and in (channel 1, every input port).
//
// The link moves from "asking" to one of three states: no MIDI on this
// platform, access refused, or access granted. Only the granted state has an
// output list, select handlers and input handlers. Ports that come or go
// while it is granted are followed: a new input is listened to at once, a new
// output joins the list, and an output that went away stays in the list
// marked "(disconnected)" and receives nothing until a port of that name is
// back; the chosen output stays chosen through all of this.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { CONTROLLER_PARAMS, readParam, writeParam } from '../engine/params.js';
import { updateParams } from '../engine/voice.js';

/** Shortest time between two send passes, in document-clock milliseconds. */
export const SEND_INTERVAL_MS = 50;

/** Status byte of Control Change on channel 1; channel n adds n − 1. */
const CONTROL_CHANGE = 0xb0;

/**
 * The controller table: the eight sound parameters in controller order
 * (18 to 25), with the slider ranges and their matrix checkboxes. The same
 * rows serve for sending and receiving.
 */
export const CONTROLLER_TABLE = CONTROLLER_PARAMS.map((p) => ({
  id: p.id,
  cc: p.cc,
  min: p.minValue,
  max: p.maxValue,
  checkbox: p.midiCheckbox,
}));

const ROW_BY_CC = new Map(CONTROLLER_TABLE.map((row) => [row.cc, row]));

/** A slider value as a controller value 0 to 127 (nearest, halves upward). */
export function toControllerValue(value, row) {
  const scaled = Math.round(((value - row.min) / (row.max - row.min)) * 127);
  return Math.min(127, Math.max(0, scaled));
}

/** A controller value 0 to 127 as a slider value (before range sanitization). */
export function fromControllerValue(value, row) {
  return row.min + (value / 127) * (row.max - row.min);
}

function setStatus(text) {
  platform.byId('midiStatus').textContent = text;
}

/** The status text of a granted link, naming whether an output is chosen. */
function connectedText() {
  return state.midiOutput ? 'Connected (Output selected)' : 'Connected (No output)';
}

/**
 * The text that describes the link while sending is enabled. Where access was
 * never granted it is the text of the state that holds, never a "Connected"
 * text.
 */
function linkText() {
  switch (state.midiAccessState) {
    case 'granted':
      return connectedText();
    case 'unsupported':
      return 'Web MIDI not supported';
    case 'refused':
      return 'Failed to connect';
    default:
      return 'Not connected';
  }
}

/** Asks for MIDI access once; the outcome arrives later where there is MIDI. */
export function initMIDI() {
  const request = platform.midiAccessRequest();
  if (typeof request !== 'function') {
    state.midiAccessState = 'unsupported';
    setStatus('Web MIDI not supported');
    return;
  }
  let pending;
  try {
    pending = request({ sysex: false });
  } catch (error) {
    pending = Promise.reject(error);
  }
  Promise.resolve(pending).then(onAccessGranted, onAccessRefused);
}

function onAccessRefused() {
  state.midiAccessState = 'refused';
  setStatus('Failed to connect');
}

/** Text of an output's option: its name, and whether it is away. */
function outputOptionText(output) {
  const name = output.name ?? '';
  return output.state === 'disconnected' ? `${name} (disconnected)` : name;
}

/** Lists an output in the select, or brings its option's text up to date. */
function showOutput(output) {
  const select = platform.byId('midiOutputSelect');
  let option = [...select.options].find((o) => o.value === output.id);
  if (!option) {
    option = select.ownerDocument.createElement('option');
    option.value = output.id;
    select.appendChild(option);
  }
  option.textContent = outputOptionText(output);
}

function listenTo(input) {
  if (input.onmidimessage !== handleMidiMessage) input.onmidimessage = handleMidiMessage;
}

function onAccessGranted(access) {
  state.midiAccess = access;
  state.midiAccessState = 'granted';
  setStatus('Connected');

  for (const output of access.outputs.values()) showOutput(output);

  platform.byId('midiOutputSelect').addEventListener('change', onOutputChosen);
  platform.byId('midiChannelSelect').addEventListener('change', onChannelChosen);
  for (const input of access.inputs.values()) listenTo(input);
  access.onstatechange = onPortStateChange;
  applyRememberedOutput();
}

/**
 * A port came, went or came back: inputs are listened to, outputs listed.
 * When the chosen output is away and an output of its name appears, that
 * one is chosen in its place; so is a remembered output that was not there
 * when the list was made.
 */
function onPortStateChange(event) {
  const port = event?.port;
  if (!port) return;
  if (port.type === 'input') {
    listenTo(port);
    return;
  }
  if (port.type !== 'output') return;
  showOutput(port);
  const chosen = state.midiOutput;
  if (chosen && chosen !== port && chosen.state === 'disconnected' &&
      port.state === 'connected' && port.name === chosen.name) {
    state.midiOutput = port;
    platform.byId('midiOutputSelect').value = port.id;
  }
  if (!state.midiOutput && state.midiRememberedOutput === port.name && port.state === 'connected') applyRememberedOutput();
}

function onOutputChosen() {
  const id = platform.byId('midiOutputSelect').value;
  state.midiOutput = state.midiAccess.outputs.get(id) ?? null;
  setStatus(connectedText());
}

/** The output named `name`: one that is there before one that is away; null for none. */
function outputNamed(name) {
  const named = [...state.midiAccess.outputs.values()].filter((o) => o.name === name);
  return named.find((o) => o.state !== 'disconnected') ?? named[0] ?? null;
}

function onChannelChosen() {
  const channel = Number.parseInt(platform.byId('midiChannelSelect').value, 10);
  if (Number.isInteger(channel) && channel >= 0 && channel <= 15) state.midiChannel = channel;
  const output = state.midiOutput ? 'selected' : 'none';
  setStatus(`Connected (Channel ${state.midiChannel + 1}, Output ${output})`);
}

/**
 * The control-change input shared by every input port: controllers 18 to 25
 * on channel 1 set their sliders; every Control Change on channel 1 applies
 * all parameters again. Other channels and message kinds are ignored.
 */
export function handleMidiMessage(event) {
  const data = event?.data;
  if (!data || data.length < 3 || data[0] !== CONTROL_CHANGE) return;
  const row = ROW_BY_CC.get(data[1]);
  if (row) writeParam(row.id, fromControllerValue(data[2], row));
  updateParams();
}

/**
 * One send pass: every parameter whose matrix box is checked goes out as its
 * controller on the chosen output and channel, in controller order. At most
 * one pass per 50 ms; changes inside the window are dropped, not queued.
 */
export function sendMidiMessage() {
  const now = platform.now();
  if (!state.isMidiActive || !state.midiOutput || now - state.lastMidiSendTime < SEND_INTERVAL_MS) {
    return;
  }
  // An output that went away receives nothing until it is back.
  if (state.midiOutput.state === 'disconnected') return;
  const status = CONTROL_CHANGE + state.midiChannel;
  try {
    for (const row of CONTROLLER_TABLE) {
      if (!platform.byId(row.checkbox).checked) continue;
      state.midiOutput.send([status, row.cc, toControllerValue(readParam(row.id), row)]);
    }
  } catch (error) {
    // A port that went away must not break applying the parameters.
    platform.error('MIDI send failed:', error);
  }
  state.lastMidiSendTime = now;
}

/** Click on `midiToggle`: enables or disables sending; receiving stays on. */
export function toggleMidi() {
  state.isMidiActive = !state.isMidiActive;
  platform.byId('midiToggle').textContent = state.isMidiActive ? 'Disable MIDI' : 'Enable MIDI';
  setStatus(state.isMidiActive ? linkText() : 'MIDI Disabled');
}

export function registerMidiHandlers() {
  platform.byId('midiToggle').addEventListener('click', toggleMidi);
}

// Remembered settings keep the output port by its name: the port is chosen by
// that name once the port list is there, or when a port of that name appears
// later; a port that is absent stays named in the list as not connected until
// the player picks another.

/** The chosen output port's name, or the remembered one not connected now; null for none. */
export function chosenOutputName() {
  return state.midiOutput ? (state.midiOutput.name ?? '') : state.midiRememberedOutput;
}

/** Chooses the output port named `name` (null: none) and `channel` (0 to 15), now or once access is granted. */
export function chooseMidiOutput(name, channel) {
  state.midiChannel = channel;
  const channels = platform.byId('midiChannelSelect');
  if (channel !== 0 || channels.selectedIndex > 0) channels.selectedIndex = channel + 1;
  state.midiRememberedOutput = name;
  if (state.midiAccessState !== 'granted') return;
  if (name === null && state.midiOutput) {
    // Back to no output, as at the start.
    platform.byId('midiOutputSelect').selectedIndex = 0;
    state.midiOutput = null;
    if (state.isMidiActive) setStatus(connectedText());
  }
  applyRememberedOutput();
}

function applyRememberedOutput() {
  const select = platform.byId('midiOutputSelect');
  const shown = [...select.options].find((option) => option.getAttribute('data-remembered') !== null);
  if (shown) select.removeChild(shown);
  const name = state.midiRememberedOutput;
  if (name === null) return;
  select.addEventListener('change', () => { state.midiRememberedOutput = null; }, { once: true });
  const output = outputNamed(name);
  if (output) {
    select.value = output.id;
  } else {
    const option = platform.createElement('option');
    option.value = '';
    option.disabled = true;
    option.setAttribute('data-remembered', '');
    option.textContent = `${name} (not connected)`;
    select.appendChild(option);
    option.selected = true;
  }
  state.midiOutput = output;
  if (state.isMidiActive) setStatus(connectedText());
}
