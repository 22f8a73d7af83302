// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  encodeWav, recordingFileName, wavHeader, WAV_HEADER_BYTES, WAVE_FORMAT_IEEE_FLOAT,
} from '../../document/control/wav.js';
import { parseWav } from './wav_reader.js';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function hasSox() {
  try {
    execFileSync('sox', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

async function bytesOf(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

test('a take of several chunks is written as a 2-channel float WAV that reads back exactly', async () => {
  // Values beyond full scale and tiny ones must survive unclipped and exact.
  const chunks = [
    Float32Array.from([0, -0, 1, -1, 2.5, -3.75]),
    Float32Array.from([]),
    Float32Array.from([1e-30, 0.1, Math.PI, -Math.E]),
  ];
  const blob = encodeWav({ sampleRate: 48000, channels: 2, chunks });
  assert.equal(blob.type, 'audio/wav');
  const wav = parseWav(await bytesOf(blob));
  assert.deepEqual(
    { ...wav, samples: undefined },
    {
      format: WAVE_FORMAT_IEEE_FLOAT, channels: 2, sampleRate: 48000, byteRate: 48000 * 8,
      blockAlign: 8, bits: 32, fmtSize: 18, factFrames: 5, dataBytes: 40, samples: undefined,
    },
  );
  assert.deepEqual([...wav.samples], chunks.flatMap((c) => [...c]));
});

test('an empty take is a valid file with no frames', async () => {
  const bytes = await bytesOf(encodeWav({ sampleRate: 44100, channels: 2, chunks: [] }));
  assert.equal(bytes.byteLength, WAV_HEADER_BYTES);
  assert.equal(new DataView(bytes.buffer).getUint32(4, true), WAV_HEADER_BYTES - 8);
  const wav = parseWav(bytes);
  assert.equal(wav.factFrames, 0);
  assert.equal(wav.dataBytes, 0);
});

test('sizes a WAV file cannot describe and broken frames are refused', () => {
  const cases = [
    { sampleRate: 44100, channels: 2, frames: 2 ** 29 }, // 4 GiB of data
    { sampleRate: 44100, channels: 0, frames: 1 },
    { sampleRate: 0, channels: 2, frames: 1 },
    { sampleRate: 44100.5, channels: 2, frames: 1 },
  ];
  for (const c of cases) assert.throws(() => wavHeader(c), RangeError, JSON.stringify(c));
  assert.throws(
    () => encodeWav({ sampleRate: 44100, channels: 2, chunks: [new Float32Array(3)] }),
    RangeError,
  );
});

test('the largest take fits: 300 s at 192 kHz keeps 32-bit sizes in range', () => {
  const frames = 300 * 192000;
  const view = new DataView(wavHeader({ sampleRate: 192000, channels: 2, frames }));
  assert.equal(view.getUint32(WAV_HEADER_BYTES - 4, true), frames * 8);
  assert.equal(view.getUint32(4, true), WAV_HEADER_BYTES - 8 + frames * 8);
});

test('file names carry the UTC stop time with ":" and "." as "-"', () => {
  const table = [
    ['2025-01-31T14:05:09.123Z', 'Quenmar_recording_2025-01-31T14-05-09-123Z.wav'],
    ['2025-03-01T00:00:00.000Z', 'Quenmar_recording_2025-03-01T00-00-00-000Z.wav'],
    ['2024-12-31T23:59:59.999Z', 'Quenmar_recording_2024-12-31T23-59-59-999Z.wav'],
    ['2025-01-01T00:00:00.001Z', 'Quenmar_recording_2025-01-01T00-00-00-001Z.wav'],
    // An instant given in another zone is named by its UTC time.
    ['2024-12-31T23:30:00.000-01:00', 'Quenmar_recording_2025-01-01T00-30-00-000Z.wav'],
  ];
  for (const [instant, name] of table) assert.equal(recordingFileName(new Date(instant)), name, instant);
});

test('sox reads a written take with its rate, channels, encoding and length', { skip: !hasSox() }, async () => {
  const rate = 44100;
  // 1 s of a 440 Hz sine, in two chunks.
  const frames = Float32Array.from({ length: 2 * rate }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * Math.floor(i / 2)) / rate));
  const chunks = [frames.subarray(0, 2 * 1000), frames.slice(2 * 1000)];
  const dir = mkdtempSync(join(tmpdir(), 'vornix-wav-'));
  try {
    const file = join(dir, 'take.wav');
    writeFileSync(file, await bytesOf(encodeWav({ sampleRate: rate, channels: 2, chunks })));
    const soxi = (flag) => execFileSync('soxi', [flag, file], { encoding: 'utf8' }).trim();
    assert.deepEqual(
      [soxi('-r'), soxi('-c'), soxi('-s'), soxi('-b'), soxi('-e')],
      ['44100', '2', '44100', '32', 'Floating Point PCM'],
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
