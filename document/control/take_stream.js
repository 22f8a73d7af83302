// SPDX-License-Identifier: GPL-3.0-or-later
// Where a take's samples go while it is recorded.
//
// Served by the instrument's host, the page streams each block to it as the
// block arrives; the host writes it to the take's file at once (a WAV whose
// header always matches what was written). So a take costs the page no
// memory however long it runs, and what was recorded survives the page.
// Anywhere else (the page opened on its own) the blocks are kept and the file
// is built and downloaded when the take ends.
//
// Blocks go out one after another, each after the host has taken the one
// before, so the file holds them in order.
//
// An engine take (the host's engine plays the page's sound) carries no
// blocks: the host records the engine's output into the file from the start
// to the finish, and says when the disk refused it (`refused`).

import { platform } from '../platform.js';
import { encodeWav, littleEndianBytes, recordingFileName } from './wav.js';

/**
 * Opens the stream of a take of `channels` channels at `sampleRate`; with
 * `engine` the host records the engine's output itself.
 * `onFailure(reason)` is told once when the take can go on no further (its
 * file could not be created, or the disk refused a block).
 * Returns { write(samples), refused(hostId, reason), finish(stoppedAt) }
 * (`refused`: the host's word that the disk refused its take `hostId`, which
 * fails this stream if it is that take; `stoppedAt`: the wall clock's
 * milliseconds at the stop, which name the file: the host builds the name
 * from it, or, without a host, recordingFileName does); finish resolves to
 *   { kind: 'kept', path }       the host wrote the file at `path`
 *   { kind: 'downloaded' }       the file went to the downloads
 *   { kind: 'lost', reason }     no file could be made
 * and, where the take stopped early, { ..., failure: reason }.
 */
export function streamTake({ sampleRate, channels, onFailure, engine = false }) {
  let failure = null;
  const fail = (reason) => {
    if (failure !== null) return;
    failure = reason;
    onFailure(reason);
  };
  const ask = async (path, body) => {
    try {
      return await platform.takeRequest(path, body);
    } catch (error) {
      return { status: 0, text: String(error?.message ?? error) };
    }
  };

  // null: no host, the blocks are kept here; a string: the host's take id.
  let id;
  const chunks = [];
  let chain = ask('start', engine ? `${sampleRate} ${channels} engine` : `${sampleRate} ${channels}`).then((answer) => {
    if (answer === null) {
      id = null;
    } else if (answer.status === 200) {
      id = answer.text;
    } else {
      fail(answer.text || `status ${answer.status}`);
    }
  });

  const send = async (samples) => {
    if (failure !== null && id === undefined) return;
    if (id === null) {
      chunks.push(samples);
      return;
    }
    if (failure !== null) return;
    const answer = await ask(`${id}/append`, littleEndianBytes(samples));
    if (answer.status !== 200) fail(answer.text || `status ${answer.status}`);
  };

  return {
    write(samples) {
      if (engine) return;
      chain = chain.then(() => send(samples));
    },
    refused(hostId, reason) {
      if (typeof id === 'string' && id === String(hostId)) fail(reason || 'the disk refused the recording');
    },
    finish(stoppedAt) {
      return chain.then(async () => {
        const stopped = failure === null ? {} : { failure };
        if (id === undefined) return { kind: 'lost', reason: failure, ...stopped };
        if (id === null) {
          try {
            const blob = encodeWav({ sampleRate, channels, chunks: chunks.splice(0) });
            platform.download(blob, recordingFileName(new Date(stoppedAt)));
            return { kind: 'downloaded', ...stopped };
          } catch (error) {
            return { kind: 'lost', reason: String(error?.message ?? error), ...stopped };
          }
        }
        const answer = await ask(`${id}/finish`, String(Math.round(stoppedAt)));
        if (answer.status !== 200) return { kind: 'lost', reason: answer.text, ...stopped };
        return { kind: 'kept', path: answer.text, ...stopped };
      });
    },
  };
}
