// SPDX-License-Identifier: GPL-3.0-or-later
// The voice graph's wiring, shared by the live voice and the freeze copy.
//
//   lfo ─► modGain ─► osc.frequency          lfo ─► lfoAmpGain ─► output.gain
//   osc ─► distortion ─► filter ─► analyser ─┬─► dryGain ───────────┬─► output ─► destination
//                                            └─► reverb ─► reverbGain ┘
//
// The freeze copy leaves the analyser out; everything else is the same graph.
// Every value is scheduled at the context's current time, never assigned.

// The value each parameter was last set to. `AudioParam.value` gives what the
// audio thread has rendered so far, which lags behind what was scheduled, and
// stays at the default for a node that has not been processed yet (before
// the first start, or while the context waits for a gesture).
const setValues = new WeakMap();

/** Schedules `value` on `param` at `ctx`'s current time and remembers it. */
export function scheduleValue(ctx, param, value) {
  param.setValueAtTime(value, ctx.currentTime);
  setValues.set(param, value);
}

/** Remembers `value` as set on `param` (for a value scheduled ahead). */
export function noteValue(param, value) {
  setValues.set(param, value);
}

/** The value `param` was last set to (a copy of the voice starts from it). */
export function setValueOf(param) {
  return setValues.has(param) ? setValues.get(param) : param.value;
}

// The curve each wave shaper was last given. The platform copies a curve when
// it is set, so setting the same cached curve again would only repeat that copy.
const appliedCurves = new WeakMap();

/** Gives `shaper` the curve `curve` unless it holds that one already. */
export function setCurve(shaper, curve) {
  if (appliedCurves.get(shaper) === curve) return;
  shaper.curve = curve;
  appliedCurves.set(shaper, curve);
}

/**
 * Builds the voice in `ctx` and connects its output to `ctx.destination`.
 * `values` holds the waveforms (`oscType`, `lfoType`, `filterType`), the
 * parameter values (`freq`, `lfoRate`, `modDepth`, `lfoAmp`, `filterCutoff`,
 * `reverbGain`, `dryGain`, `output`) and the distortion `curve` (none leaves
 * the shaper without one). `reverb` is the wet stage, already made: its
 * `input` node takes the dry signal and `connect(node)` feeds its output on.
 * With `analyser` false the filter feeds both paths directly. Returns the
 * nodes by name.
 */
export function buildVoiceGraph(ctx, values, reverb, { analyser: withAnalyser = true } = {}) {
  const osc = ctx.createOscillator();
  osc.type = values.oscType;
  scheduleValue(ctx, osc.frequency, values.freq);
  const lfo = ctx.createOscillator();
  lfo.type = values.lfoType;
  scheduleValue(ctx, lfo.frequency, values.lfoRate);
  const modGain = ctx.createGain();
  scheduleValue(ctx, modGain.gain, values.modDepth);
  const lfoAmpGain = ctx.createGain();
  scheduleValue(ctx, lfoAmpGain.gain, values.lfoAmp);
  const filter = ctx.createBiquadFilter();
  filter.type = values.filterType;
  scheduleValue(ctx, filter.frequency, values.filterCutoff);
  const distortion = ctx.createWaveShaper();
  if (values.curve) setCurve(distortion, values.curve);
  let analyser = null;
  if (withAnalyser) {
    analyser = ctx.createAnalyser();
    analyser.fftSize = 2048;
  }
  const reverbGain = ctx.createGain();
  scheduleValue(ctx, reverbGain.gain, values.reverbGain);
  const dryGain = ctx.createGain();
  scheduleValue(ctx, dryGain.gain, values.dryGain);
  const output = ctx.createGain();
  scheduleValue(ctx, output.gain, values.output);

  lfo.connect(modGain);
  modGain.connect(osc.frequency);
  lfo.connect(lfoAmpGain);
  lfoAmpGain.connect(output.gain);

  osc.connect(distortion);
  distortion.connect(filter);
  const tap = analyser ?? filter;
  if (analyser) filter.connect(analyser);
  tap.connect(dryGain);
  tap.connect(reverb.input);
  reverb.connect(reverbGain);
  dryGain.connect(output);
  reverbGain.connect(output);

  output.connect(ctx.destination);

  const graph = { osc, lfo, modGain, lfoAmpGain, filter, distortion, analyser, reverb, reverbGain, dryGain, output };
  if (!analyser) delete graph.analyser;
  return graph;
}
