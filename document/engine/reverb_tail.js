// SPDX-License-Identifier: GPL-3.0-or-later
// The tail of the reverb's impulse, convolved in the frequency domain.
//
// A convolver node prepares its whole impulse on the main thread in one go,
// and every convolver node spends most of its audio-thread time on its first
// few thousand frames (small blocks, for low latency). So the reverb plays
// only the head of its impulse, the first HEAD_FRAMES frames, with a convolver
// node, and the rest with this audio-worklet processor, one node for each
// level of TAIL_LEVELS: uniform blocks of `block` frames, overlap-save, the
// impulse's blocks transformed on the main thread (in slices, `tailSpectra`)
// and sent over. A level starts two of its blocks into the impulse, so each
// block of its output can be worked out over a whole block period before it
// is due, a little every render quantum, and the audio thread sees no spikes.
// The first level's blocks are short, so the head is short and cheap to
// prepare; the last level's are long, so the bulk of the tail costs little.
//
// Frame by frame a level's output is Σ_k x(n − k)·h(k) over the impulse's
// frames k in [2 × block, end), for each of its two channels; the input is
// mono.
//
// Protocol on the node's port (document → processor):
//   { type: 'spectra', left, right }  the tail's block spectra (transferred)
//   { type: 'end' }                   stop
// and back (processor → document):
//   { type: 'ready' }                 the spectra are in place
//   { type: 'ended' }                 stopped: the next render quantum finds
//                                     the processor inactive, and then the
//                                     node may be disconnected and collected
// (A processor that is never asked to process again cannot end, and some
// engines keep its node alive for good: so the node stays pulled by the
// graph, silent, until it has answered.)
//
// `defineReverbTailProcessor` must stay self-contained (it gets the FFT as
// an argument): its source text is what the worklet scope evaluates.

import { defineFft } from './fft.js';

export const REVERB_TAIL_PROCESSOR_NAME = 'vornix-reverb-tail';
/** Block sizes of the tail's levels: each starts where the one before ends, at two of its own blocks. */
export const TAIL_LEVELS = [1024, 4096];
/** Frames of the impulse the head convolver plays: up to where the first level starts. */
export const HEAD_FRAMES = 2 * TAIL_LEVELS[0];

/**
 * The levels an impulse `frames` long needs: { block, from, to, partitions }
 * for each level with frames of its own, in order.
 */
export function tailLevels(frames) {
  const levels = [];
  TAIL_LEVELS.forEach((block, i) => {
    const from = 2 * block;
    const to = i + 1 < TAIL_LEVELS.length ? Math.min(frames, 2 * TAIL_LEVELS[i + 1]) : frames;
    if (to > from) levels.push({ block, from, to, partitions: Math.ceil((to - from) / block) });
  });
  return levels;
}

export function defineReverbTailProcessor(Base, { fft }) {
  return class ReverbTailProcessor extends Base {
    constructor(options) {
      super(options);
      const { block, partitions } = options.processorOptions;
      const bins = block + 1;
      this.block = block;
      this.partitions = partitions;
      this.bins = bins;
      this.previous = new Float32Array(block); // the input block before the one filling
      this.current = new Float32Array(block); // the input block filling
      this.history = new Float32Array(partitions * bins * 2); // input spectra, newest at `newest`
      this.newest = 0;
      this.left = null; // the tail's spectra, partition after partition, re and im interleaved
      this.right = null;
      this.sumLeft = new Float64Array(bins * 2);
      this.sumRight = new Float64Array(bins * 2);
      this.re = new Float64Array(2 * block);
      this.im = new Float64Array(2 * block);
      this.playing = [new Float32Array(block), new Float32Array(block)]; // output this period
      this.coming = [new Float32Array(block), new Float32Array(block)]; // output next period
      this.position = 0; // frame within the block period
      this.quietBlocks = 0; // input blocks in a row that were silent
      this.idle = false; // this period: silent for longer than the tail, nothing to work out
      this.ended = false;
      this.port.onmessage = (event) => this.receive(event.data);
    }

    receive(message) {
      if (message.type === 'spectra') {
        this.left = message.left;
        this.right = message.right;
        this.port.postMessage({ type: 'ready' });
      } else if (message.type === 'end') {
        this.ended = true;
      }
    }

    /** The input block just completed: its spectrum, with the block before it, joins the history. */
    transformInput() {
      const { block, bins, re, im } = this;
      re.set(this.previous, 0);
      re.set(this.current, block);
      im.fill(0);
      fft(re, im, false);
      this.newest = (this.newest + 1) % this.partitions;
      const at = this.newest * bins * 2;
      const history = this.history;
      for (let k = 0; k < bins; k++) {
        history[at + 2 * k] = re[k];
        history[at + 2 * k + 1] = im[k];
      }
      [this.previous, this.current] = [this.current, this.previous];
      this.sumLeft.fill(0);
      this.sumRight.fill(0);
    }

    /** Adds partitions [from, to) of the tail times the matching input spectra. */
    accumulate(from, to) {
      const { bins, partitions, history, left, right, sumLeft, sumRight } = this;
      const length = bins * 2;
      for (let p = from; p < to; p++) {
        const x = ((this.newest - p + partitions) % partitions) * length;
        const t = p * length;
        for (let k = 0; k < length; k += 2) {
          const xr = history[x + k];
          const xi = history[x + k + 1];
          const lr = left[t + k];
          const li = left[t + k + 1];
          const rr = right[t + k];
          const ri = right[t + k + 1];
          sumLeft[k] += xr * lr - xi * li;
          sumLeft[k + 1] += xr * li + xi * lr;
          sumRight[k] += xr * rr - xi * ri;
          sumRight[k + 1] += xr * ri + xi * rr;
        }
      }
    }

    /** Turns the sums into the next period's output block: both channels in one inverse transform. */
    transformOutput() {
      const { block, re, im, sumLeft: l, sumRight: r } = this;
      const size = 2 * block;
      // Z = L + i·R over the whole spectrum; L and R are spectra of real signals.
      for (let k = 0; k <= block; k++) {
        re[k] = l[2 * k] - r[2 * k + 1];
        im[k] = l[2 * k + 1] + r[2 * k];
      }
      for (let k = block + 1; k < size; k++) {
        const m = size - k;
        re[k] = l[2 * m] + r[2 * m + 1];
        im[k] = r[2 * m] - l[2 * m + 1];
      }
      fft(re, im, true);
      const [outLeft, outRight] = this.coming;
      for (let i = 0; i < block; i++) {
        outLeft[i] = re[block + i] / size;
        outRight[i] = im[block + i] / size;
      }
    }

    process(inputs, outputs) {
      if (this.ended) {
        this.port.postMessage({ type: 'ended' });
        return false;
      }
      const output = outputs[0];
      const quantum = output[0].length;
      const input = inputs[0] && inputs[0][0];
      const { block, partitions } = this;
      const quanta = block / quantum;
      const step = this.position / quantum;
      const working = this.left !== null && partitions > 0;

      if (step === 0 && working) {
        let quiet = true;
        for (let i = 0; i < block && quiet; i++) quiet = this.current[i] === 0;
        this.quietBlocks = quiet ? this.quietBlocks + 1 : 0;
        // Silent for longer than the tail: every input spectrum and sum is zero.
        this.idle = this.quietBlocks > partitions + 2;
        if (!this.idle) this.transformInput();
        else [this.previous, this.current] = [this.current, this.previous];
      }
      const idle = this.idle;
      if (input) this.current.set(input, this.position);
      else this.current.fill(0, this.position, this.position + quantum);

      if (working && !idle) {
        // Partitions spread over the quanta between the two transforms.
        const spread = Math.max(1, quanta - 2);
        const k = Math.min(Math.max(step - 1, 0), spread - 1);
        const from = Math.floor((k * partitions) / spread);
        const to = Math.floor(((k + 1) * partitions) / spread);
        if (step >= 1 && step <= spread) this.accumulate(from, to);
        else if (quanta < 3 && step === 0) this.accumulate(0, partitions);
      }

      const [playingLeft, playingRight] = this.playing;
      output[0].set(playingLeft.subarray(this.position, this.position + quantum));
      if (output[1]) output[1].set(playingRight.subarray(this.position, this.position + quantum));

      this.position += quantum;
      if (this.position === block) {
        this.position = 0;
        if (working && !idle) this.transformOutput();
        else for (const channel of this.coming) channel.fill(0);
        [this.playing, this.coming] = [this.coming, this.playing];
      }
      return true;
    }
  };
}

/** The worklet module's source text: registers the processor under its name. */
export function reverbTailProcessorSource() {
  return `registerProcessor(${JSON.stringify(REVERB_TAIL_PROCESSOR_NAME)}, `
    + `(${defineReverbTailProcessor.toString()})(AudioWorkletProcessor, (${defineFft.toString()})()));\n`;
}

const { fft } = defineFft();

/** Frames of impulse one slice of `tailSpectra` transforms. */
export const SLICE_FRAMES = 16384;

/**
 * The spectra a processor needs for one level (from `tailLevels`) of
 * `impulse`: a generator whose every `yield` ends a slice of work (about
 * SLICE_FRAMES frames of impulse) and whose value at the end is
 * { left, right, partitions }, left and right holding the level's blocks in
 * order, block + 1 bins of (re, im) each.
 */
export function* tailSpectra(impulse, { block, from, to, partitions }) {
  const bins = block + 1;
  const size = 2 * block;
  const perSlice = Math.max(1, Math.floor(SLICE_FRAMES / block));
  const left = new Float32Array(partitions * bins * 2);
  const right = new Float32Array(partitions * bins * 2);
  const [first, second] = [impulse.getChannelData(0), impulse.getChannelData(impulse.numberOfChannels > 1 ? 1 : 0)];
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  for (let p = 0; p < partitions; p++) {
    // Both channels in one transform: z = left + i·right, zero-padded.
    const start = from + p * block;
    const end = Math.min(start + block, to);
    re.fill(0);
    im.fill(0);
    for (let i = start; i < end; i++) {
      re[i - start] = first[i];
      im[i - start] = second[i];
    }
    fft(re, im, false);
    const at = p * bins * 2;
    for (let k = 0; k <= block; k++) {
      const m = (size - k) % size;
      // L[k] = (Z[k] + conj Z[m]) / 2, R[k] = (Z[k] − conj Z[m]) / 2i
      left[at + 2 * k] = (re[k] + re[m]) / 2;
      left[at + 2 * k + 1] = (im[k] - im[m]) / 2;
      right[at + 2 * k] = (im[k] + im[m]) / 2;
      right[at + 2 * k + 1] = (re[m] - re[k]) / 2;
    }
    if ((p + 1) % perSlice === 0 && p + 1 < partitions) yield;
  }
  return { left, right, partitions };
}
