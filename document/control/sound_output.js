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
  // `isOutputLost` still holds while the voice moves: the graph's listeners
  // (the capture tap) hear of the fresh context knowing the old one is dead.
  moveToContext(platform.createAudioContext());
  state.isOutputMissing = false;
  state.isOutputLost = false;
}

export function registerSoundOutputHandlers() {
  platform.onSoundOutputChange(soundOutputChanged);
}
