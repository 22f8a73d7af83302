// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnvironment } from './fake_env.js';
import { parseWav } from './wav_reader.js';
import { recordingFileName } from '../../document/control/wav.js';
import { setPlatform } from '../../document/platform.js';
import { streamTake } from '../../document/control/take_stream.js';
import { takeFailureMessage } from '../../document/control/capture.js';

// A stop at 14:05:09.123 UTC on 31 January 2025, and the take's name.
const STOP = Date.parse('2025-01-31T14:05:09.123Z');
const NAME = 'Quenmar_recording_2025-01-31T14-05-09-123Z.wav';

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * A host speaking the recording requests: it answers after a random delay,
 * keeps each take's bytes, and refuses appends once `room` bytes are used.
 */
function fakeHost({ room = Infinity, startFailure = null, gone = false } = {}) {
  const host = { requests: [], takes: new Map(), busy: 0, overlapped: false };
  host.takeRequest = async (path, body) => {
    host.requests.push(path);
    host.busy += 1;
    if (host.busy > 1) host.overlapped = true;
    await wait(Math.random() * 3);
    host.busy -= 1;
    if (gone) throw new TypeError('Load failed');
    if (path === 'start') {
      if (startFailure) return { status: 500, text: startFailure };
      const id = String(host.takes.size + 1);
      host.takes.set(id, { format: body, bytes: [], used: 0 });
      return { status: 200, text: id };
    }
    const [id, action] = path.split('/');
    const take = host.takes.get(id);
    if (action === 'append') {
      const bytes = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
      if (take.used + bytes.length > room) return { status: 507, text: 'No space left on device' };
      take.used += bytes.length;
      take.bytes.push(...bytes);
      return { status: 200, text: '' };
    }
    // The host names the take from the stop time the page sends.
    take.stoppedAt = body;
    return { status: 200, text: `/downloads/${recordingFileName(new Date(Number(body)))}` };
  };
  return host;
}

const block = (from) => Float32Array.from({ length: 8 }, (_, i) => from + i);

test('a take streams its blocks to the host in order, one at a time, and ends under its name', async () => {
  fakeEnvironment();
  const host = fakeHost();
  setPlatform({ takeRequest: host.takeRequest });
  const failures = [];
  const stream = streamTake({ sampleRate: 48000, channels: 2, onFailure: (r) => failures.push(r) });
  // Blocks written before the host answered the start wait for it.
  for (let i = 0; i < 5; i += 1) stream.write(block(i * 8));
  await wait(5);
  for (let i = 5; i < 10; i += 1) stream.write(block(i * 8));
  const outcome = await stream.finish(STOP);

  assert.deepEqual(outcome, { kind: 'kept', path: `/downloads/${NAME}` });
  assert.deepEqual(failures, []);
  assert.equal(host.overlapped, false, 'a block goes out only after the one before was taken');
  assert.deepEqual(host.requests, ['start', ...Array(10).fill('1/append'), '1/finish']);
  const take = host.takes.get('1');
  assert.equal(take.format, '48000 2');
  assert.equal(take.stoppedAt, String(STOP), 'the page sends the time of the stop, not a name');
  const samples = new Float32Array(new Uint8Array(take.bytes).buffer);
  assert.deepEqual([...samples], Array.from({ length: 80 }, (_, i) => i));
  assert.equal(takeFailureMessage(outcome), null);
});

test('a take that cannot go on is told once, sends nothing more, and keeps what was written', async (t) => {
  const cases = [
    {
      name: 'the disk fills up',
      host: { room: 3 * 32 },
      outcome: { kind: 'kept', path: `/downloads/${NAME}`, failure: 'No space left on device' },
      requests: ['start', '1/append', '1/append', '1/append', '1/append', '1/finish'],
      message: 'The recording stopped: No space left on device. What was recorded until then is in /downloads/' + NAME + '.',
    },
    {
      name: 'the folder cannot take the file',
      host: { startFailure: 'cannot create /ro/x.wav.part: Permission denied' },
      outcome: { kind: 'lost', reason: 'cannot create /ro/x.wav.part: Permission denied', failure: 'cannot create /ro/x.wav.part: Permission denied' },
      requests: ['start'],
      message: 'The recording could not be saved: cannot create /ro/x.wav.part: Permission denied',
    },
    {
      name: 'the host is gone',
      host: { gone: true },
      outcome: { kind: 'lost', reason: 'Load failed', failure: 'Load failed' },
      requests: ['start'],
      message: 'The recording could not be saved: Load failed',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      fakeEnvironment();
      const host = fakeHost(c.host);
      setPlatform({ takeRequest: host.takeRequest });
      const failures = [];
      const stream = streamTake({ sampleRate: 48000, channels: 2, onFailure: (r) => failures.push(r) });
      for (let i = 0; i < 6; i += 1) stream.write(block(i * 8));
      const outcome = await stream.finish(STOP);
      assert.deepEqual(outcome, c.outcome);
      assert.deepEqual(failures, [c.outcome.failure]);
      assert.deepEqual(host.requests, c.requests);
      if (c.host.room) assert.equal(host.takes.get('1').used, c.host.room);
      assert.equal(takeFailureMessage(outcome), c.message);
    });
  }
});

test('a page the host does not serve keeps the blocks and downloads the file at the end', async () => {
  const env = fakeEnvironment();
  setPlatform({ takeRequest: async () => null });
  const stream = streamTake({ sampleRate: 44100, channels: 2, onFailure: assert.fail });
  stream.write(block(0));
  stream.write(block(8));
  assert.deepEqual(await stream.finish(STOP), { kind: 'downloaded' });
  assert.equal(env.downloads.length, 1);
  assert.equal(env.downloads[0].fileName, NAME);
  const wav = parseWav(new Uint8Array(await env.downloads[0].blob.arrayBuffer()));
  assert.equal(wav.sampleRate, 44100);
  assert.equal(wav.factFrames, 8);
  assert.deepEqual([...wav.samples], Array.from({ length: 16 }, (_, i) => i));
});
