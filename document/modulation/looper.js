// SPDX-License-Identifier: GPL-3.0-or-later
// The motion looper: records the sound parameters' motion and plays it back as a loop.
//
// ● takes a snapshot of the eight sliders every 50 ms for `recordDuration`
// seconds; ▶ plays the snapshots as an endless loop, spread evenly over a cycle
// of `recordDuration` seconds (read at every step) and glided between with
// cosine interpolation once per display frame; ■ stops both.

import { platform } from '../platform.js';
import { requestStep } from './steps.js';
import { state } from '../state.js';
import { readParam, writeParam } from '../engine/param_model.js';
import { updateParams } from '../engine/voice.js';
import { formatFixed } from '../engine/format.js';
import { interpolateValue } from './randomizer.js';
import { createSignal } from '../engine/signal.js';

const SNAPSHOT_MS = 50;

/** The two parameters whose readouts the playback keeps showing. */
const PLAYBACK_READOUTS = new Set(['reverbSize', 'reverbFeedback']);

const readoutShown = createSignal();

/**
 * Calls `listener(id, text)` whenever the looper shows `text` in the readout
 * of parameter `id`: the two reverb readouts follow the playback (with two
 * decimals), and ■ shows the parameters' own values again.
 */
export function onPlaybackReadout(listener) {
  readoutShown.subscribe(listener);
}

/** Forgets every listener (tests start from a fresh document). */
export function resetLooperListeners() {
  readoutShown.reset();
}

function takeSnapshot() {
  return Object.fromEntries(state.recordedParams.map((id) => [id, readParam(id)]));
}

function stopRecordingTimer(timer = state.recordingTimer) {
  if (timer === null) return;
  platform.clearInterval(timer);
  if (state.recordingTimer === timer) state.recordingTimer = null;
}

export function startRecording() {
  if (state.isRecordingPlayback) return;
  platform.log('Starting recording playback');
  // A recording stopped by ■ keeps its timer until its next tick; a new one
  // replaces it here so that two timers never fill the same buffer.
  stopRecordingTimer();
  state.isRecordingPlayback = true;
  state.playbackBuffer = [];
  const start = platform.now();
  const duration = readParam('recordDuration') * 1000;
  const timer = platform.setInterval(() => {
    if (!state.isRecordingPlayback) {
      stopRecordingTimer(timer);
      return;
    }
    const elapsed = platform.now() - start;
    if (elapsed <= duration) {
      const snapshot = takeSnapshot();
      state.playbackBuffer.push(snapshot);
      platform.log('Recorded snapshot:', snapshot);
    } else {
      stopRecordingTimer(timer);
      state.isRecordingPlayback = false;
      platform.log('Recording complete, buffer length:', state.playbackBuffer.length);
    }
  }, SNAPSHOT_MS);
  state.recordingTimer = timer;
}

export function startPlayback() {
  if (state.isPlayingBack || state.isRecordingPlayback || state.playbackBuffer.length === 0) return;
  platform.log('Starting playback with buffer length:', state.playbackBuffer.length);
  state.isPlayingBack = true;
  state.playbackStartTime = platform.now();
  // A step still pending from a loop stopped within this frame carries on with the new start.
  if (!state.playbackStepPending) updatePlaybackParams();
}

/** The snapshot pair and fraction at `elapsed` seconds into a cycle of `duration` seconds. */
export function playbackPosition(elapsed, duration, n) {
  const t = ((elapsed % duration) / duration) * n;
  const i = Math.min(Math.floor(t), n - 1);
  return { i, next: (i + 1) % n, fraction: t - i };
}

/** One step of the playback loop. */
export function updatePlaybackParams() {
  const buffer = state.playbackBuffer;
  if (!state.isPlayingBack || buffer.length === 0) return;
  const now = platform.now();
  const elapsed = (now - state.playbackStartTime) / 1000;
  const duration = readParam('recordDuration');
  if (elapsed >= duration) state.playbackStartTime = now;
  const { i, next, fraction } = playbackPosition(elapsed, duration, buffer.length);
  for (const id of state.recordedParams) {
    const text = formatFixed(interpolateValue(buffer[i][id], buffer[next][id], fraction), 2);
    writeParam(id, text);
    if (PLAYBACK_READOUTS.has(id)) readoutShown.emit(id, text);
  }
  updateParams();
  if (!state.playbackStepPending) {
    state.playbackStepPending = true;
    requestStep(playbackFrame);
  }
}

function playbackFrame() {
  state.playbackStepPending = false;
  updatePlaybackParams();
}

export function stopLooper() {
  state.isPlayingBack = false;
  state.isRecordingPlayback = false;
  if (!state.isRandomizing) {
    // manualValues holds what was last applied, so the sliders stay put and
    // the readouts change from the playback's two decimals to the plain value.
    for (const id of state.recordedParams) writeParam(id, state.manualValues[id]);
    for (const id of PLAYBACK_READOUTS) readoutShown.emit(id, String(state.manualValues[id]));
    updateParams();
  }
  platform.log('Stopped playback/recording');
}

/** Replaces the recorded motion (a preset's, or none); the looper must be stopped. */
export function loadRecordedMotion(snapshots) {
  stopRecordingTimer();
  state.playbackBuffer = snapshots.map((snapshot) => ({ ...snapshot }));
}

export function registerLooperHandlers() {
  platform.byId('recordTogglePlayback').addEventListener('click', startRecording);
  platform.byId('playToggle').addEventListener('click', startPlayback);
  platform.byId('stopToggle').addEventListener('click', stopLooper);
}
