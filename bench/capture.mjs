// SPDX-License-Identifier: GPL-3.0-or-later
// What audio capture costs: the capture processor's work per render quantum
// (against the 2.67 ms a quantum lasts at 48 kHz), and writing the longest
// take, 300 s of 2-channel float at 48 kHz (about 115 MB of samples), into a
// WAV blob: time and the memory it adds. Prints figures; never fails on a
// time. The figures depend on the machine's load.
//
//   node --expose-gc bench/capture.mjs

import { defineCaptureProcessor } from '../document/control/capture_processor.js';
import { encodeWav } from '../document/control/wav.js';

const RATE = 48000;
const QUANTUM = 128;

// -- The processor, per render quantum --------------------------------------
class Port { postMessage() {} }
class Base { constructor() { this.port = new Port(); } }
const Processor = defineCaptureProcessor(Base);
const processor = new Processor({ processorOptions: { channels: 2 } });
processor.command({ type: 'start', id: 1, maxFrames: Number.MAX_SAFE_INTEGER });
const input = [[Float32Array.from({ length: QUANTUM }, Math.random), Float32Array.from({ length: QUANTUM }, Math.random)]];
const output = [[new Float32Array(QUANTUM)]];
const quanta = 200_000;
for (let i = 0; i < 10_000; i += 1) processor.process(input, output);
let start = performance.now();
for (let i = 0; i < quanta; i += 1) processor.process(input, output);
let ms = performance.now() - start;
const perQuantum = (ms * 1000) / quanta;
console.log(`capture processor, one quantum of ${QUANTUM} frames  ${perQuantum.toFixed(3).padStart(8)} µs`
  + `  (${((perQuantum / ((QUANTUM / RATE) * 1e6)) * 100).toFixed(2)} % of the quantum's time)`);

// -- Writing the longest take -------------------------------------------------
const BLOCK = 16384;
const frames = 300 * RATE;
const chunks = [];
for (let done = 0; done < frames; done += BLOCK) {
  const chunk = new Float32Array(Math.min(BLOCK, frames - done) * 2);
  chunk.fill(0.25);
  chunks.push(chunk);
}
const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MB`;
globalThis.gc?.();
const before = process.memoryUsage();
start = performance.now();
const blob = encodeWav({ sampleRate: RATE, channels: 2, chunks });
ms = performance.now() - start;
const after = process.memoryUsage();
console.log(`write a 300 s take (${chunks.length} chunks, ${mb(frames * 8)} of samples)  ${ms.toFixed(1)} ms,`
  + ` blob ${mb(blob.size)}; memory added: rss ${mb(after.rss - before.rss)},`
  + ` arrayBuffers ${mb(after.arrayBuffers - before.arrayBuffers)}`
  + (globalThis.gc ? '' : '  (run with --expose-gc for steadier memory figures)'));
