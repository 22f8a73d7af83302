// SPDX-License-Identifier: GPL-3.0-or-later
// WAV writing for audio takes: a RIFF/WAVE file of 32-bit IEEE float samples.
//
// A take is kept as a list of interleaved Float32Array chunks (frame by frame,
// channel by channel). The file is built as a Blob from a small header and the
// chunks themselves, so the samples are copied once, by the Blob, and never
// gathered into one big array first.
//
// Layout (little-endian), as readers of float WAV expect for a non-PCM format:
//   "RIFF" <size> "WAVE"
//   "fmt " 18: format 3 (IEEE float), channels, rate, byte rate, block align,
//              bits 32, extension size 0
//   "fact" 4:  frames per channel
//   "data" <bytes>: the interleaved samples

export const WAVE_FORMAT_IEEE_FLOAT = 3;
export const BYTES_PER_SAMPLE = 4;
export const WAV_HEADER_BYTES = 12 + (8 + 18) + (8 + 4) + 8;

/** Largest data size a RIFF file can describe (its sizes are 32-bit). */
const MAX_DATA_BYTES = 0xffffffff - (WAV_HEADER_BYTES - 8);

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * The header of a float WAV file holding `frames` frames of `channels`
 * channels at `sampleRate`. Throws a RangeError for values a WAV header
 * cannot hold.
 */
export function wavHeader({ sampleRate, channels, frames }) {
  if (!Number.isInteger(channels) || channels < 1 || channels > 0xffff) {
    throw new RangeError(`bad channel count ${channels}`);
  }
  if (!Number.isInteger(sampleRate) || sampleRate < 1 || sampleRate > 0xffffffff) {
    throw new RangeError(`bad sample rate ${sampleRate}`);
  }
  const blockAlign = channels * BYTES_PER_SAMPLE;
  const dataBytes = frames * blockAlign;
  if (!Number.isInteger(frames) || frames < 0 || dataBytes > MAX_DATA_BYTES) {
    throw new RangeError(`a WAV file cannot hold ${frames} frames of ${channels} channels`);
  }
  const header = new ArrayBuffer(WAV_HEADER_BYTES);
  const view = new DataView(header);
  let at = 0;
  const text = (s) => { for (const c of s) view.setUint8(at++, c.charCodeAt(0)); };
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };

  text('RIFF'); u32(WAV_HEADER_BYTES - 8 + dataBytes); text('WAVE');
  text('fmt '); u32(18);
  u16(WAVE_FORMAT_IEEE_FLOAT); u16(channels); u32(sampleRate);
  u32(sampleRate * blockAlign); u16(blockAlign); u16(BYTES_PER_SAMPLE * 8); u16(0);
  text('fact'); u32(4); u32(frames);
  text('data'); u32(dataBytes);
  return header;
}

/** A chunk's samples as little-endian bytes (a copy only on big-endian hosts). */
export function littleEndianBytes(chunk) {
  if (LITTLE_ENDIAN) return chunk;
  const bytes = new DataView(new ArrayBuffer(chunk.length * BYTES_PER_SAMPLE));
  chunk.forEach((v, i) => bytes.setFloat32(i * BYTES_PER_SAMPLE, v, true));
  return bytes;
}

/**
 * The WAV file of a take: `chunks` are interleaved Float32Arrays of
 * `channels` channels, in order. Returns a Blob of type "audio/wav".
 */
export function encodeWav({ sampleRate, channels, chunks }) {
  let samples = 0;
  for (const chunk of chunks) {
    if (chunk.length % channels !== 0) {
      throw new RangeError(`a chunk of ${chunk.length} samples is not whole frames of ${channels} channels`);
    }
    samples += chunk.length;
  }
  const header = wavHeader({ sampleRate, channels, frames: samples / channels });
  return new Blob([header, ...chunks.map(littleEndianBytes)], { type: 'audio/wav' });
}

/**
 * The file name of a take stopped at `date`: "Quenmar_recording_", the UTC
 * time as ISO-8601 with milliseconds in which ":" and "." become "-", ".wav".
 */
export function recordingFileName(date) {
  return `Quenmar_recording_${date.toISOString().replace(/[:.]/g, '-')}.wav`;
}
