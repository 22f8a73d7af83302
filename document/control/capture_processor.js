// SPDX-License-Identifier: GPL-3.0-or-later
// The audio-thread half of audio capture: an AudioWorklet processor that
// copies the samples reaching its input into interleaved blocks and posts them
// to the document.
//
// Protocol on the node's port (document → processor):
//   { type: 'start', id, maxFrames }  begin take `id` (ends any take in progress)
//   { type: 'stop', id }              end take `id`
// and back (processor → document), in this order for each take:
//   { type: 'data', id, samples }     an interleaved Float32Array (transferred)
//   { type: 'end', id, frames }       the take's last block has been posted
//
// Blocks are posted when full, so the document receives a few messages per
// second rather than one per render quantum, and each block's memory moves to
// the document without a copy. A take never holds more than `maxFrames`
// frames, whatever the document's timers do.
//
// `defineCaptureProcessor` must stay self-contained (no references outside
// its own body): its source text is what the worklet scope evaluates.

export const CAPTURE_PROCESSOR_NAME = 'vornix-capture';

export function defineCaptureProcessor(Base) {
  return class CaptureProcessor extends Base {
    constructor(options) {
      super(options);
      const settings = (options && options.processorOptions) || {};
      this.channels = settings.channels || 2;
      this.blockFrames = settings.blockFrames || 16384;
      this.take = null;
      this.port.onmessage = (event) => this.command(event.data);
    }

    command(message) {
      if (message.type === 'start') {
        if (this.take) this.finish();
        this.take = {
          id: message.id, maxFrames: message.maxFrames, frames: 0, block: null, filled: 0,
        };
      } else if (message.type === 'stop' && this.take && this.take.id === message.id) {
        this.finish();
      }
    }

    /** Posts the current block, trimmed to what it holds. */
    flush() {
      const take = this.take;
      if (!take.block || take.filled === 0) return;
      const samples = take.filled === this.blockFrames
        ? take.block
        : take.block.slice(0, take.filled * this.channels);
      take.block = null;
      take.filled = 0;
      this.port.postMessage({ type: 'data', id: take.id, samples }, [samples.buffer]);
    }

    finish() {
      this.flush();
      this.port.postMessage({ type: 'end', id: this.take.id, frames: this.take.frames });
      this.take = null;
    }

    process(inputs, outputs) {
      const take = this.take;
      if (!take) return true;
      const input = inputs[0] || [];
      const out = outputs[0] && outputs[0][0];
      const quantum = (input[0] && input[0].length) || (out && out.length) || 128;
      const channels = this.channels;
      let frame = 0;
      let count = Math.min(quantum, take.maxFrames - take.frames);
      while (count > 0) {
        if (!take.block) take.block = new Float32Array(this.blockFrames * channels);
        const n = Math.min(count, this.blockFrames - take.filled);
        const block = take.block;
        for (let c = 0; c < channels; c += 1) {
          // A mono input (not upmixed) feeds every channel; a missing or
          // inactive input is silence, which the fresh block already holds.
          const source = input[c] || (input.length === 1 ? input[0] : null);
          if (!source) continue;
          for (let i = 0; i < n; i += 1) block[(take.filled + i) * channels + c] = source[frame + i];
        }
        take.filled += n;
        take.frames += n;
        frame += n;
        count -= n;
        if (take.filled === this.blockFrames) this.flush();
      }
      return true;
    }
  };
}

/** The worklet module's source text: registers the processor under its name. */
export function captureProcessorSource() {
  return `registerProcessor(${JSON.stringify(CAPTURE_PROCESSOR_NAME)}, `
    + `(${defineCaptureProcessor.toString()})(AudioWorkletProcessor));\n`;
}
