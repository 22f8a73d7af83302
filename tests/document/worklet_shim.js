// SPDX-License-Identifier: GPL-3.0-or-later
// Node has no AudioWorkletNode global; the engine constructs one as it would
// in a browser. `withWorklet` installs the audio library's own for the time
// of one test, so that the reverb plays its tail through the worklet (the
// library runs worklets in a thread of their own, slowly when offline, so
// most tests leave it out and get the engine's fallback). A context handed to
// the page may be a proxy (the tests use one to set the clock); the node is
// made on the real context behind it, which such a proxy returns for
// REAL_CONTEXT.

import { AudioWorkletNode as LibraryAudioWorkletNode } from 'node-web-audio-api';

export const REAL_CONTEXT = Symbol('the real context');

class AudioWorkletNode extends LibraryAudioWorkletNode {
  constructor(context, ...rest) {
    super(context[REAL_CONTEXT] ?? context, ...rest);
  }
}

/** Runs `body` (async) with the AudioWorkletNode global in place. */
export async function withWorklet(body) {
  globalThis.AudioWorkletNode = AudioWorkletNode;
  try {
    return await body();
  } finally {
    delete globalThis.AudioWorkletNode;
  }
}
