// SPDX-License-Identifier: GPL-3.0-or-later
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
//
// Incoming control changes are coalesced so that no controller can outrun the
// page, without waiting for a frame when nothing is outrunning it: a control
// change that finds no apply since the last display frame is applied at once,
// in the task that received it; after an apply, messages only note their
// controller's newest value until the next frame (while the page is hidden
// and frames stop, a 50 ms timer instead), which applies what was noted
// together. So there is at most one apply per frame, and a lone change
// reaches the sound without waiting a frame. The frame callback is one of
// its own, so it runs wherever its request falls among the transition and
// playback loops of the frame; those loops write the sliders they drive
// again on every frame, as they do over a message that arrives between two
// frames.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { CONTROLLER_PARAMS } from '../engine/params.js';
import { readParam, writeParam } from '../engine/param_model.js';
import { updateParams } from '../engine/voice.js';

/** Shortest time between two send passes, in document-clock milliseconds. */
export const SEND_INTERVAL_MS = 50;

/** How long noted control changes wait while the page is hidden, in milliseconds. */
export const HIDDEN_APPLY_MS = 50;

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

/** The status text while the MIDI system is away, with the host's reason. */
function disconnectedText() {
  return state.midiSystemLost ? `Disconnected (${state.midiSystemLost})` : 'Disconnected';
}

/** The status text of a granted link, naming whether an output is chosen. */
function connectedText() {
  if (state.midiSystemLost !== null) return disconnectedText();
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

/**
 * Control characters (C0, DEL, C1) and the bidirectional marks, embeddings,
 * overrides and isolates, which would let a port's name hide or reorder the
 * text shown around it.
 */
// eslint-disable-next-line no-control-regex -- control characters are what it removes
const UNSHOWN_IN_NAMES = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;

/**
 * A port's name as the page shows it, without the characters above. Names
 * are kept and compared as the port gives them; only the shown text is cleaned.
 */
export function shownPortName(name) {
  return String(name ?? '').replace(UNSHOWN_IN_NAMES, '');
}

/** Text of an output's option: its name, and whether it is away. */
function outputOptionText(output) {
  const name = shownPortName(output.name);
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
  if (state.midiSystemLost !== null) setStatus(disconnectedText());
  else setStatus(`Connected (Channel ${state.midiChannel + 1}, Output ${output})`);
}

/**
 * The control-change input shared by every input port: controllers 18 to 25
 * on channel 1 set their sliders; every Control Change on channel 1 applies
 * all parameters again. Other channels and message kinds are ignored. The
 * message is applied at once unless an apply since the last frame holds it
 * to the next one.
 */
export function handleMidiMessage(event) {
  const data = event?.data;
  if (!data || data.length < 3 || data[0] !== CONTROL_CHANGE) return;
  state.midiPendingValues.set(data[1], data[2]);
  if (!state.midiApplyHeld) applyPendingMidi();
}

/**
 * Asks for the end of the hold at the next frame, and while the page is
 * hidden also after HIDDEN_APPLY_MS; whichever comes first ends it.
 */
function scheduleHoldEnd() {
  if (!state.midiApplyHeld) return;
  if (!state.midiApplyFramePending) {
    state.midiApplyFramePending = true;
    platform.requestFrame(holdEndFrame);
  }
  if (platform.isHidden() && state.midiApplyTimer === null) {
    state.midiApplyTimer = platform.setTimeout(holdEndTimeout, HIDDEN_APPLY_MS);
  }
}

function holdEndFrame() {
  state.midiApplyFramePending = false;
  endHold();
}

function holdEndTimeout() {
  state.midiApplyTimer = null;
  endHold();
}

/** Ends the hold: what was noted meanwhile is applied now (and holds again). */
function endHold() {
  if (state.midiApplyTimer !== null) {
    platform.clearTimeout(state.midiApplyTimer);
    state.midiApplyTimer = null;
  }
  state.midiApplyHeld = false;
  applyPendingMidi();
}

/**
 * Writes each noted controller's slider (its newest value), applies all
 * parameters once, and holds later messages until the next frame; nothing is
 * left noted. Does nothing when nothing is noted.
 */
function applyPendingMidi() {
  if (state.midiPendingValues.size === 0) return;
  const values = [...state.midiPendingValues];
  state.midiPendingValues.clear();
  for (const [cc, value] of values) {
    const row = ROW_BY_CC.get(cc);
    if (row) writeParam(row.id, fromControllerValue(value, row));
  }
  updateParams();
  state.midiApplyHeld = true;
  scheduleHoldEnd();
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

/**
 * The host's MIDI system went away (`{ available: false, reason }`: every
 * port is disconnected, the host looks for a system again) or answers again
 * (`{ available: true }`: the ports are back as they come). The status line
 * says so whether sending is enabled or not: receiving is never gated.
 */
export function midiSystemChanged(notice) {
  if (state.midiAccessState !== 'granted' || !notice) return;
  if (notice.available === false) {
    state.midiSystemLost = String(notice.reason ?? '');
    setStatus(disconnectedText());
  } else if (state.midiSystemLost !== null) {
    state.midiSystemLost = null;
    setStatus(state.isMidiActive ? 'Connected' : 'MIDI Disabled');
  }
}

export function registerMidiHandlers() {
  platform.byId('midiToggle').addEventListener('click', toggleMidi);
  platform.onMidiSystemChange(midiSystemChanged);
  // A page hidden while a hold waits for a frame would keep it until shown.
  platform.onVisibilityChange(scheduleHoldEnd);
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
    option.textContent = `${shownPortName(name)} (not connected)`;
    select.appendChild(option);
    option.selected = true;
  }
  state.midiOutput = output;
  if (state.isMidiActive) setStatus(connectedText());
}
