// SPDX-License-Identifier: GPL-3.0-or-later
// An independent RIFF/WAVE reader for the tests: walks the chunks, checks the
// sizes they declare, and returns the format fields and the float samples.

export function parseWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  const fail = (what) => { throw new Error(`not a valid WAV file: ${what}`); };
  if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE') fail('no RIFF/WAVE tags');
  if (view.getUint32(4, true) !== bytes.byteLength - 8) fail('RIFF size is not the file size');
  const chunks = {};
  for (let at = 12; at < bytes.byteLength;) {
    const size = view.getUint32(at + 4, true);
    if (at + 8 + size > bytes.byteLength) fail(`chunk ${tag(at)} runs past the end`);
    chunks[tag(at)] = { at: at + 8, size };
    at += 8 + size + (size % 2);
  }
  if (!chunks['fmt '] || !chunks.data) fail('fmt or data chunk missing');
  const fmt = chunks['fmt '].at;
  const data = chunks.data;
  const info = {
    format: view.getUint16(fmt, true),
    channels: view.getUint16(fmt + 2, true),
    sampleRate: view.getUint32(fmt + 4, true),
    byteRate: view.getUint32(fmt + 8, true),
    blockAlign: view.getUint16(fmt + 12, true),
    bits: view.getUint16(fmt + 14, true),
    fmtSize: chunks['fmt '].size,
    factFrames: chunks.fact ? view.getUint32(chunks.fact.at, true) : undefined,
    dataBytes: data.size,
  };
  const samples = new Float32Array(data.size / 4);
  for (let i = 0; i < samples.length; i += 1) samples[i] = view.getFloat32(data.at + 4 * i, true);
  return { ...info, samples };
}
