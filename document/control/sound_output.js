// SPDX-License-Identifier: GPL-3.0-or-later
// The sound output as the host sees it: the status line says when there is
// none, and a voice whose sound server went away moves to a fresh audio
// context when a server is back.
//
// The host watches the sound server and tells the page (`onSoundOutputChange`)
// with one of:
//   { output: 'missing', reason }  no server answered since the page started
//   { output: 'lost', reason }     the server the page's context played
//                                  through went away
//   { output: 'back' }             a server answers (again)
// A context's output never recovers from a lost server, and resuming such a
// context waits for it for good; so the page stops resuming it (engine/voice
// reads `isOutputLost`) and, once a server is back, replaces the context. A
// context made before any server was there is replaced too: its output
// found nothing to play through.
//
// With the host's engine the sound does not go through the web view: the
// host's own output finds its device again by itself, so 'back' only clears
// the status line. The engine's rate can change instead (a device opened at
// another rate, the server's rate changed); the voice then moves to a fresh
// context at the new rate, since buffers and times are counted in it.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { moveToContext } from '../engine/voice.js';

/** The status line's words while there is no sound output. */
export function noOutputText(reason) {
  return reason ? ` | No sound output (${reason})` : ' | No sound output';
}

/** Applies one notice of the host to the page. */
export function soundOutputChanged(notice) {
  const status = platform.byId('soundStatus');
  if (notice?.output === 'missing' || notice?.output === 'lost') {
    if (notice.output === 'lost') state.isOutputLost = true;
    state.isOutputMissing = true;
    if (status) status.textContent = noOutputText(notice.reason);
    return;
  }
  if (notice?.output !== 'back' || !state.isOutputMissing) return;
  if (status) status.textContent = '';
  if (platform.usesHostAudio()) {
    state.isOutputMissing = false;
    state.isOutputLost = false;
    return;
  }
  // `isOutputLost` still holds while the voice moves: the graph's listeners
  // (the capture tap) hear of the fresh context knowing the old one is dead.
  moveToContext(platform.createAudioContext());
  state.isOutputMissing = false;
  state.isOutputLost = false;
}

/** Applies the engine's new rate (host's engine only): the voice moves to a context at that rate. */
export function engineRateChanged({ rate }) {
  if (!platform.audioContext || platform.audioContext.sampleRate === rate) return;
  moveToContext(platform.createAudioContext());
}

export function registerSoundOutputHandlers() {
  platform.onSoundOutputChange(soundOutputChanged);
  platform.onAudioChange(engineRateChanged);
}
