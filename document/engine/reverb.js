// The voice's convolution reverb, prepared off the frame path.
//
// Giving a convolver its impulse prepares the whole impulse on the main thread
// at once (milliseconds for a second of stereo, tens under load), and
// generating an impulse costs about as much again. Sizes change at frame rate
// while the randomizer or MIDI moves them, so that work never runs in the call
// that asks for a size. Instead the impulse is cut into segments of a quarter
// second, each played by a convolver of its own and delayed by its offset;
// together they are the same convolution:
//
//   input ─► gate ─┬─► convolver 0 ─────────────────────► scale ─► destination
//                  ├─► convolver 1 ─► delay 1 ────────────┘
//                  ├─► convolver 2 ─► delay 2 ─► delay 1
//                  └─► …                                   (each delay: one segment)
//
// Every segment is prepared in a slice of its own, a timer task that yields
// to the page between slices, and so is each chunk of an impulse that has to
// be generated first. The convolvers do not normalize: the scale gain carries
// the normalization of the whole impulse, computed as the Web Audio standard
// does for one convolver.
//
// One such set of nodes is prepared at a time. While it is prepared the
// sounding set goes on playing. When it is ready the input moves from the
// sounding set to the new one over a short ramp; the old set rings out its
// tail and is released after it. Sizes asked for meanwhile are not queued:
// the set in preparation is finished, then only the newest size is prepared.
// Nothing is prepared while the reverb is off, and switching it off releases
// every set.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { cacheAdd } from './cache.js';

/** Seconds from a switch to the start of its ramp: the render thread may run a little ahead. */
export const SWITCH_LEAD = 0.01;
/** Seconds over which the input moves from the sounding set to a new one. */
export const SWITCH_SECONDS = 0.01;
/** Old sets that may ring out their tails at once; the earliest is faded out beyond that. */
export const MAX_RINGING = 2;
/** Impulse samples one slice generates. */
export const GENERATE_CHUNK = 16384;

// The standard's normalization of a convolver's impulse.
const GAIN_CALIBRATION = 0.00125;
const GAIN_CALIBRATION_SAMPLE_RATE = 44100;
const MIN_POWER = 0.000125;

function scaleFor(sumOfSquares, channels, frames, sampleRate) {
  let power = Math.sqrt(sumOfSquares / (channels * frames));
  if (!Number.isFinite(power) || power < MIN_POWER) power = MIN_POWER;
  let scale = GAIN_CALIBRATION / power;
  if (sampleRate) scale *= GAIN_CALIBRATION_SAMPLE_RATE / sampleRate;
  if (channels === 4) scale *= 0.5;
  return scale;
}

function sumOfSquares(samples) {
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return sum;
}

/** The gain a normalizing convolver would apply to `impulse`. */
export function normalizationScale(impulse) {
  let sum = 0;
  for (let c = 0; c < impulse.numberOfChannels; c++) sum += sumOfSquares(impulse.getChannelData(c));
  return scaleFor(sum, impulse.numberOfChannels, impulse.length, impulse.sampleRate);
}

/**
 * Frames per segment at `rate`: a quarter second where that is a whole number
 * of frames, so that every offset is exact in seconds (as a single-precision
 * parameter) and in frames (no interpolation in the delays); else half a
 * second or a second. At a fractional rate the impulse stays whole.
 */
export function segmentFrames(rate) {
  for (const parts of [4, 2, 1]) {
    if (Number.isInteger(rate / parts)) return rate / parts;
  }
  return Infinity;
}

/** The audio nodes one prepared impulse of `seconds` uses at `rate`, for node budgets. */
export function nodesPerSet(seconds, rate) {
  const segments = Math.ceil(Math.floor(rate * seconds) / Math.min(segmentFrames(rate), Math.floor(rate * seconds)));
  // Gate and scale, a convolver per segment, a delay per segment after the first.
  return 2 + segments + (segments - 1);
}

/**
 * Generates the impulse for `seconds` a chunk at a time. Each `step()` fills
 * the next chunk and returns true once the impulse is whole, which then joins
 * the cache. The left channel is drawn before the right, as in one go.
 */
function impulseGenerator(seconds) {
  const ctx = platform.audioContext;
  const rate = ctx.sampleRate;
  const span = rate * seconds;
  const length = Math.floor(span);
  const impulse = ctx.createBuffer(2, length, rate);
  let channel = 0;
  let next = 0;
  return {
    impulse,
    step() {
      const data = impulse.getChannelData(channel);
      const end = Math.min(length, next + GENERATE_CHUNK);
      for (let i = next; i < end; i++) {
        data[i] = (2 * platform.random() - 1) * Math.exp(-(i / span) * 8);
      }
      next = end;
      if (next === length) {
        channel += 1;
        next = 0;
      }
      if (channel < 2) return false;
      if (!state.reverbCache.has(seconds)) cacheAdd(state.reverbCache, seconds, impulse);
      return true;
    },
  };
}

/**
 * The reverb impulse for a size in seconds: two channels of independent noise
 * under an envelope falling to e^−8 at the end, R × size frames long at the
 * context's rate R. Cached under the size; an impulse rebuilt after eviction
 * is new noise. This generates a missing impulse in one go; the live reverb
 * generates its own in slices.
 */
export function generateReverbImpulse(size) {
  const seconds = Number(size);
  const cached = state.reverbCache.get(seconds);
  if (cached) return cached;
  const generator = impulseGenerator(seconds);
  while (!generator.step());
  return generator.impulse;
}

function disconnectAll(nodes) {
  for (const node of nodes) node.disconnect();
}

/** The reverb of one voice graph: `input` takes the dry signal, `connect` names where the wet goes. */
class Reverb {
  constructor(ctx) {
    this.ctx = ctx;
    this.input = ctx.createGain();
    this.destination = null;
    this.enabled = false;
    this.size = null; // the size asked for last
    this.current = null; // the set the input feeds
    this.old = []; // sets ringing out or fading, earliest first
    this.job = null; // the set in preparation and its remaining slices
    this.sliceTimer = null;
    // A silent source on the input keeps the sets' inputs live when the voice
    // is cut off (a freeze): some engines otherwise stop feeding a delay line
    // whose sources went quiet, and the tails in the delays would be lost.
    this.keeper = null;
    this.retired = false;
  }

  connect(destination) {
    this.destination = destination;
    return destination;
  }

  /**
   * Asks for the reverb of `size` seconds, on or off. Cheap: at most it
   * queues the first slice of a preparation.
   */
  update(size, enabled) {
    if (this.retired) return;
    this.size = size;
    if (enabled !== this.enabled) {
      this.enabled = enabled;
      if (!enabled) {
        this.releaseEverything();
        return;
      }
    }
    this.schedule();
  }

  /** The impulse the input feeds now and its normalization, or null while none sounds. */
  sounding() {
    return this.current ? { impulse: this.current.impulse, scale: this.current.scale } : null;
  }

  /** Seconds until every set sounding now would have rung out once its input fell silent. */
  tailSeconds() {
    return Math.max(0, ...[this.current, ...this.old].filter(Boolean).map((set) => set.seconds));
  }

  /** Prepares nothing more; what sounds rings on until `disconnect`. */
  retire() {
    this.cancelJob();
    this.retired = true;
  }

  /** Releases every node of the reverb. */
  disconnect() {
    this.retire();
    this.releaseEverything();
    this.input.disconnect();
  }

  wantsPreparing() {
    return this.enabled && this.size !== null && (!this.current || this.current.size !== this.size);
  }

  schedule() {
    if (this.retired || this.sliceTimer !== null) return;
    if (!this.job && !this.wantsPreparing()) return;
    this.sliceTimer = platform.setTimeout(() => this.slice(), 0);
  }

  slice() {
    this.sliceTimer = null;
    if (!this.job) {
      if (!this.wantsPreparing()) return;
      this.job = this.startJob(this.size);
    }
    if (this.job.steps.next().done) this.finishJob();
    this.schedule();
  }

  startJob(size) {
    // Values a node starts with are set from time 0, so they hold before
    // anything else is scheduled, whatever the clock says now.
    const gate = this.ctx.createGain();
    gate.gain.setValueAtTime(0, 0);
    const output = this.ctx.createGain();
    const set = { size, seconds: 0, impulse: null, scale: 1, gate, output, nodes: [gate, output], timer: null, fading: false };
    return { set, steps: this.prepare(set) };
  }

  /** The slices of one preparation: each `yield` ends a slice. */
  * prepare(set) {
    const ctx = this.ctx;
    let impulse = state.reverbCache.get(set.size);
    if (!impulse) {
      const generator = impulseGenerator(set.size);
      while (!generator.step()) yield;
      impulse = generator.impulse;
      yield;
    }
    const { length, sampleRate: rate, numberOfChannels: channels } = impulse;
    const frames = Math.min(segmentFrames(rate), length);
    const delay = frames / rate;
    let sum = 0;
    let feeds = set.output; // what the next segment's delay feeds
    for (let start = 0; start < length; start += frames) {
      const count = Math.min(frames, length - start);
      const segment = ctx.createBuffer(channels, count, rate);
      for (let c = 0; c < channels; c++) {
        const part = impulse.getChannelData(c).subarray(start, start + count);
        segment.copyToChannel(part, c);
        sum += sumOfSquares(part);
      }
      const convolver = ctx.createConvolver();
      convolver.normalize = false;
      convolver.buffer = segment;
      set.nodes.push(convolver);
      set.gate.connect(convolver);
      if (start === 0) {
        convolver.connect(set.output);
      } else {
        const line = ctx.createDelay(delay);
        line.delayTime.setValueAtTime(delay, 0);
        set.nodes.push(line);
        convolver.connect(line);
        line.connect(feeds);
        feeds = line;
      }
      yield;
    }
    set.impulse = impulse;
    set.seconds = length / rate;
    set.scale = scaleFor(sum, channels, length, rate);
    set.output.gain.setValueAtTime(set.scale, 0);
  }

  finishJob() {
    const { set } = this.job;
    this.job = null;
    // The player came back to the sounding size meanwhile: keep it.
    if (this.current && this.current.size === this.size) this.release(set);
    else this.switchTo(set);
  }

  switchTo(set) {
    const start = this.ctx.currentTime + SWITCH_LEAD;
    const end = start + SWITCH_SECONDS;
    if (!this.keeper) {
      this.keeper = this.ctx.createConstantSource();
      this.keeper.offset.setValueAtTime(0, 0);
      this.keeper.connect(this.input);
      this.keeper.start();
    }
    if (this.destination) set.output.connect(this.destination);
    this.input.connect(set.gate);
    set.gate.gain.setValueAtTime(0, start);
    set.gate.gain.linearRampToValueAtTime(1, end);
    const old = this.current;
    this.current = set;
    if (!old) return;
    old.gate.gain.setValueAtTime(1, start);
    old.gate.gain.linearRampToValueAtTime(0, end);
    this.old.push(old);
    this.releaseLater(old, end + old.seconds);
    // Too many tails at once: fade out the earliest, which has rung longest.
    const ringing = this.old.filter((s) => !s.fading);
    if (ringing.length > MAX_RINGING) {
      const earliest = ringing[0];
      earliest.fading = true;
      earliest.output.gain.setValueAtTime(earliest.scale, start);
      earliest.output.gain.linearRampToValueAtTime(0, end);
      this.releaseLater(earliest, end);
    }
  }

  releaseLater(set, at) {
    platform.clearTimeout(set.timer);
    const ms = Math.max(0, (at - this.ctx.currentTime) * 1000);
    set.timer = platform.setTimeout(() => this.release(set), ms);
  }

  release(set) {
    platform.clearTimeout(set.timer);
    set.timer = null;
    if (set === this.current) this.current = null;
    this.old = this.old.filter((s) => s !== set);
    try {
      this.input.disconnect(set.gate);
    } catch {
      // Not connected: the set never sounded.
    }
    disconnectAll(set.nodes);
    set.nodes = [];
    if (!this.current && this.old.length === 0 && this.keeper) {
      this.keeper.stop();
      this.keeper.disconnect();
      this.keeper = null;
    }
  }

  cancelJob() {
    platform.clearTimeout(this.sliceTimer);
    this.sliceTimer = null;
    if (this.job) {
      const { set } = this.job;
      this.job = null;
      this.release(set);
    }
  }

  releaseEverything() {
    this.cancelJob();
    for (const set of [this.current, ...this.old]) if (set) this.release(set);
  }
}

/** A reverb for a voice graph in `ctx`, off and empty. */
export function createReverb(ctx) {
  return new Reverb(ctx);
}
