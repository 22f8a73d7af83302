// SPDX-License-Identifier: GPL-3.0-or-later
// Page soak: the built document in headless Chromium under everything a live
// set throws at it at once, for a given time.
//
// A fake MIDI input sends control changes at 1 kHz (with now and then a
// message of another kind, a truncated one, a system-exclusive one or a
// real-time byte); synthetic `devicemotion` events arrive at 60 Hz, with
// freeze triggers and now and then a reading with missing or non-finite
// axes; the randomizer runs at its 20 ms interval in random and gradual mode
// in turn with reverb included; the motion looper plays; and every button and
// select is clicked at random (seeded: the same seed gives the same sequence
// of actions). A conductor puts the instrument back into that state every
// two seconds, since random clicks also stop things. When the time is up the
// load stops, the page's randomizer and looper with it.
//
// Measured: uncaught errors and console errors; the JS heap after forced
// garbage collection, sampled once the generator caches are full; live audio
// nodes by kind (the page's node factories are instrumented and tracked with
// a FinalizationRegistry); the most frame callbacks of one loop pending at
// once and the most looping buffer sources playing at once (each at most
// one); and main-thread tasks over 50 ms.
//
//   node bench/soak.mjs [minutes=10] [seed=1]
//
// The document comes from VORNIX_DOCUMENT (default build/document/index.html).
// tests/browser/soak.test.js runs a one-minute version with checks.

import { fileURLToPath } from 'node:url';

/**
 * Runs in the page before its scripts: instrumentation, fakes and the
 * load generator. Everything random comes from the seeded generator.
 */
export function installSoak({ seed, skip = [] }) {
  let s = seed >>> 0;
  const random = () => {
    // mulberry32
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(random() * list.length)];

  const soak = {
    counts: { midi: 0, midiOdd: 0, motion: 0, motionOdd: 0, freezeTriggers: 0, clicks: 0, selects: 0, sliders: 0, alerts: 0, conductor: 0, midiSent: 0 },
    live: {}, // node kind → live count
    created: 0,
    pending: new Map(), // frame callback → pending count
    maxPendingPerLoop: 0,
    maxDistinctLoops: 0,
    loopingSources: new Set(),
    maxLoopingSources: 0,
    longTasks: [],
    running: false,
  };
  window.__soak = soak;

  // --- Audio nodes: every node the page creates, counted until collected.
  const registry = new FinalizationRegistry((kind) => { soak.live[kind] -= 1; });
  const track = (node, kind) => {
    soak.live[kind] = (soak.live[kind] ?? 0) + 1;
    soak.created += 1;
    registry.register(node, kind);
  };
  for (const proto of [BaseAudioContext.prototype, AudioContext.prototype]) {
    for (const name of Object.getOwnPropertyNames(proto)) {
      if (!name.startsWith('create') || name === 'createBuffer' || name === 'createPeriodicWave') continue;
      const original = proto[name];
      if (typeof original !== 'function') continue;
      proto[name] = function (...args) {
        const node = original.apply(this, args);
        const where = this instanceof AudioContext ? '' : 'offline ';
        track(node, where + name.slice('create'.length));
        return node;
      };
    }
  }
  const NativeWorkletNode = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends NativeWorkletNode {
    constructor(...args) {
      super(...args);
      track(this, 'AudioWorklet');
    }
  };

  // Looping buffer sources on the live context (the freeze loop).
  const sourceStart = AudioBufferSourceNode.prototype.start;
  const sourceStop = AudioBufferSourceNode.prototype.stop;
  const forget = (node) => soak.loopingSources.delete(node);
  AudioBufferSourceNode.prototype.start = function (...args) {
    const result = sourceStart.apply(this, args);
    if (this.loop && this.context instanceof AudioContext) {
      soak.loopingSources.add(this);
      this.addEventListener('ended', () => forget(this));
      soak.maxLoopingSources = Math.max(soak.maxLoopingSources, soak.loopingSources.size);
    }
    return result;
  };
  AudioBufferSourceNode.prototype.stop = function (...args) {
    forget(this);
    return sourceStop.apply(this, args);
  };

  // --- Frame loops: each loop is one callback function; count how many
  // requests of one function wait for the same frame.
  const nativeFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    const n = (soak.pending.get(callback) ?? 0) + 1;
    soak.pending.set(callback, n);
    soak.maxPendingPerLoop = Math.max(soak.maxPendingPerLoop, n);
    soak.maxDistinctLoops = Math.max(soak.maxDistinctLoops, soak.pending.size);
    return nativeFrame((time) => {
      const left = soak.pending.get(callback) - 1;
      if (left === 0) soak.pending.delete(callback);
      else soak.pending.set(callback, left);
      callback(time);
    });
  };

  // --- Tasks over 50 ms.
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) soak.longTasks.push(Math.round(entry.duration));
  }).observe({ type: 'longtask', buffered: true });

  // The modal message would hold the page until dismissed; count it instead.
  window.alert = () => { soak.counts.alerts += 1; };

  // --- A MIDI access with one input and one output.
  const input = { id: 'soak-in', name: 'Soak Keys', type: 'input', onmidimessage: null };
  const output = { id: 'soak-out', name: 'Soak Synth', type: 'output', send() { soak.counts.midiSent += 1; } };
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    value: () => Promise.resolve({ inputs: new Map([[input.id, input]]), outputs: new Map([[output.id, output]]), sysexEnabled: false }),
    configurable: true,
    writable: true,
  });
  // What a port may deliver besides plain control changes on channel 1.
  const ODD_MIDI = [
    [0xb1, 18, 64], // another channel
    [0x90, 60, 100], // note on
    [0xb0, 18], // truncated
    [0xb0], // status only
    [0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7], // system-exclusive
    [0xf8], // timing clock
    [0xfe], // active sensing
    [19, 64], // data bytes under a running status
    [0xb0, 200, 300], // out-of-range data
    [],
  ];
  // Each controller is a knob turned back and forth: its value wanders a
  // step or two at a time, as a hand on a real controller moves it. The
  // reverb-size knob (controller 25) moves in one message of twenty: every
  // new size swaps the convolver's impulse, which costs the page tens of
  // milliseconds each time (reported by the soak as long tasks; the
  // randomizer with reverb included already swaps it at frame rate).
  const knobs = [64, 64, 64, 64, 64, 64, 64, 64];
  const KNOB_PACE = [1, 1, 1, 1, 1, 1, 1, 0.05];
  const sendMidi = () => {
    if (!input.onmidimessage) return;
    let data;
    if (random() < 0.02) {
      data = pick(ODD_MIDI);
      soak.counts.midiOdd += 1;
    } else {
      const knob = Math.floor(random() * 8);
      if (random() < KNOB_PACE[knob]) knobs[knob] = Math.max(0, Math.min(127, knobs[knob] + Math.floor(random() * 5) - 2));
      data = [0xb0, 18 + knob, knobs[knob]];
    }
    soak.counts.midi += 1;
    input.onmidimessage({ data: new Uint8Array(data), target: input });
  };

  // --- Motion readings; a freeze trigger every 1.5 s or so.
  const ODD_MOTION = [
    { x: null, y: 1, z: 9.81 },
    { x: 1, y: undefined, z: 9.81 },
    { x: NaN, y: 1, z: 9.81 },
    { x: 1, y: Infinity, z: 9.81 },
    { x: 1, y: 1, z: -Infinity },
    {},
    null,
  ];
  const sendMotion = () => {
    let reading = { x: (random() - 0.5) * 20, y: (random() - 0.5) * 20, z: 9.81 + (random() - 0.5) * 2 };
    if (random() < 0.01) {
      reading = pick(ODD_MOTION);
      soak.counts.motionOdd += 1;
    } else if (random() < 1 / 90) {
      reading.z = pick([19.5, -19.5, -9.5]); // shake either way, or face down
      soak.counts.freezeTriggers += 1;
    }
    soak.counts.motion += 1;
    // The event constructor refuses non-finite axes, so odd readings come as
    // plain events carrying the reading, as a host's own event script might.
    const event = new Event('devicemotion');
    Object.defineProperty(event, 'accelerationIncludingGravity', { value: reading });
    Object.defineProperty(event, 'interval', { value: 16 });
    window.dispatchEvent(event);
  };

  // --- The player: random clicks on buttons and selects, now and then a slider.
  const byId = (id) => document.getElementById(id);
  const setSlider = (slider, value) => {
    slider.value = String(value);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const playerAct = () => {
    const roll = random();
    if (roll < 0.8) {
      const buttons = [...document.querySelectorAll('button')];
      pick(buttons).click();
      soak.counts.clicks += 1;
    } else if (roll < 0.92) {
      const select = pick([...document.querySelectorAll('select')]);
      if (select.options.length > 0) select.selectedIndex = Math.floor(random() * select.options.length);
      select.dispatchEvent(new Event('change', { bubbles: true }));
      soak.counts.selects += 1;
    } else {
      const slider = pick([...document.querySelectorAll('input[type=range]')]);
      const min = Number(slider.min);
      const max = Number(slider.max);
      setSlider(slider, pick([min + random() * (max - min), 'abc', max * 2, min - 1, '']));
      soak.counts.sliders += 1;
    }
  };

  // --- The conductor: oscillator on, reverb on and in the randomizer, the
  // randomizer at 20 ms in the phase's mode, the looper playing. Every
  // third phase hands the LFO to the motion sensors instead.
  let phase = 0;
  const text = (id) => byId(id).textContent;
  const conduct = () => {
    soak.counts.conductor += 1;
    phase += 1;
    const sensorPhase = phase % 3 === 0;
    const gradual = phase % 2 === 0;
    if (text('oscToggle') === 'Start Osc') byId('oscToggle').click();
    if (text('reverbToggle') === 'Enable Reverb') byId('reverbToggle').click();
    if ((text('reverbRandomToggle') !== 'Exclude Reverb from Random') !== skip.includes('reverb')) byId('reverbRandomToggle').click();
    if (Number(byId('randomInterval').value) !== 0.02) setSlider(byId('randomInterval'), 0.02);
    if (text('modeToggle') === (gradual ? 'Switch to Gradual Mode' : 'Switch to Random Mode')) byId('modeToggle').click();
    const sensing = text('sensorToggle') === 'Disable Sensors';
    if (sensing !== sensorPhase) byId('sensorToggle').click();
    if (!sensorPhase && !skip.includes('randomizer') && !text('randomizeToggle').startsWith('Stop ')) byId('randomizeToggle').click();
    if (sensorPhase && text('freezeSensorToggle') === 'Enable Freeze Sensor') byId('freezeSensorToggle').click();
    byId('playToggle').click(); // no effect while playing or recording
    if (phase % 10 === 1) byId('recordTogglePlayback').click(); // a fresh loop now and then
  };

  const timers = [];
  soak.start = ({ actEveryMs }) => {
    soak.running = true;
    let lastMidi = performance.now();
    if (!skip.includes('midi')) timers.push(setInterval(() => {
      // 1 kHz on average, whatever the timer's own granularity.
      const now = performance.now();
      const due = Math.min(50, Math.floor(now - lastMidi));
      lastMidi += due;
      for (let i = 0; i < due; i += 1) sendMidi();
    }, 4));
    if (!skip.includes('motion')) timers.push(setInterval(sendMotion, 1000 / 60));
    if (!skip.includes('player')) timers.push(setInterval(playerAct, actEveryMs));
    timers.push(setInterval(conduct, 2000));
    conduct();
  };
  soak.stop = () => {
    soak.running = false;
    for (const timer of timers) clearInterval(timer);
    timers.length = 0;
    // The page's own generators that the conductor started go on moving the
    // sliders, the reverb size among them, so the reverb would go on
    // preparing new sets and ringing out old ones: stop the randomizer, then
    // the looper, and the voice comes to rest.
    if (text('randomizeToggle').startsWith('Stop ')) byId('randomizeToggle').click();
    byId('stopToggle').click();
  };
  soak.snapshot = () => ({
    counts: { ...soak.counts },
    live: { ...soak.live },
    liveTotal: Object.values(soak.live).reduce((a, b) => a + b, 0),
    created: soak.created,
    maxPendingPerLoop: soak.maxPendingPerLoop,
    maxDistinctLoops: soak.maxDistinctLoops,
    maxLoopingSources: soak.maxLoopingSources,
    loopingSources: soak.loopingSources.size,
    longTasks: soak.longTasks.length,
    longestTask: Math.max(0, ...soak.longTasks),
  });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Forces garbage collection and lets finalizers run; returns the used JS heap in bytes. */
export async function collectAndMeasure(page, cdp) {
  await cdp.send('Runtime.discardConsoleEntries');
  for (let i = 0; i < 3; i += 1) {
    await cdp.send('HeapProfiler.collectGarbage');
    await page.evaluate(() => new Promise((done) => setTimeout(done, 20)));
  }
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize;
}

/**
 * Runs the soak on a new page of `session` (tests/browser/harness.js) for
 * `durationMs`; heap samples start after `warmUpMs` and are taken every
 * `sampleEveryMs`. Returns the figures; `page.errors` holds what went wrong.
 */
export async function runSoak(session, { durationMs, seed = 1, skip = [], warmUpMs = 15_000, sampleEveryMs = 5_000, actEveryMs = 100, log = () => {} }) {
  const page = await session.newPage({ init: installSoak, initArg: { seed, skip } });
  const downloads = [];
  page.on('download', (download) => downloads.push(download.suggestedFilename()));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
  await page.evaluate((options) => window.__soak.start(options), { actEveryMs });

  const started = Date.now();
  const heap = [];
  let next = warmUpMs;
  while (Date.now() - started < durationMs) {
    const elapsed = Date.now() - started;
    if (elapsed >= next) {
      const used = await collectAndMeasure(page, cdp);
      heap.push({ at: Math.round(elapsed / 1000), mb: used / 2 ** 20 });
      const snap = await page.evaluate(() => window.__soak.snapshot());
      log(`${String(Math.round(elapsed / 1000)).padStart(5)} s  heap ${(used / 2 ** 20).toFixed(2)} MB  live nodes ${snap.liveTotal}  long tasks ${snap.longTasks}  errors ${page.errors.length}`);
      next += sampleEveryMs;
    }
    await sleep(Math.min(1000, Math.max(50, next - (Date.now() - started))));
  }
  const during = await page.evaluate(() => window.__soak.snapshot());
  const longestTail = await page.evaluate(() => {
    window.__soak.stop();
    return Number(document.getElementById('reverbSize').max);
  });
  // Once the voice is at rest, a reverb preparation under way finishes, and
  // at most one more for the newest size asked meanwhile (the randomizer's
  // last step, or the slider values the looper's stop puts back): here a
  // preparation takes 0.13 s at the median and at most 4 s under the whole
  // load, less at rest. The set it replaced, and a graph released after an
  // oscillator stop, ring out at most the longest impulse and are then
  // released, their tail worklets a render quantum later. Then only the
  // current graph should be alive.
  await sleep((longestTail + 5) * 1000);
  await collectAndMeasure(page, cdp);
  const after = await page.evaluate(() => window.__soak.snapshot());
  const errors = page.errors.map((error) => String(error.message ?? error));
  await page.context().close();
  return { seconds: Math.round((Date.now() - started) / 1000), heap, during, after, downloads: downloads.length, errors };
}

/** The heap's growth over the samples: median of the last third minus median of the first third, MB. */
export function heapGrowthMb(heap) {
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const third = Math.max(1, Math.floor(heap.length / 3));
  return median(heap.slice(-third).map((h) => h.mb)) - median(heap.slice(0, third).map((h) => h.mb));
}

/** The figures as printed lines. */
export function describe(result) {
  const { during, after, heap } = result;
  const first = heap[0]?.mb ?? 0;
  return [
    `soak: ${result.seconds} s`,
    `uncaught and console errors: ${result.errors.length}${result.errors.length ? ` (first: ${result.errors[0]})` : ''}`,
    `heap after GC: first ${first.toFixed(2)} MB, min ${Math.min(...heap.map((h) => h.mb)).toFixed(2)}, max ${Math.max(...heap.map((h) => h.mb)).toFixed(2)}, growth (last third vs first third) ${heapGrowthMb(heap).toFixed(2)} MB over ${heap.length} samples`,
    `live audio nodes: ${during.liveTotal} while playing, ${after.liveTotal} after the load stopped (${Object.entries(after.live).filter(([, n]) => n).map(([k, n]) => `${k} ${n}`).join(', ')}); ${after.created} created in all`,
    `loops: at most ${during.maxPendingPerLoop} pending frame request per loop, ${during.maxDistinctLoops} loops at once; at most ${during.maxLoopingSources} looping buffer source playing`,
    `main-thread tasks over 50 ms: ${during.longTasks} (longest ${during.longestTask} ms)`,
    `load: ${during.counts.midi} MIDI messages (${during.counts.midiOdd} odd), ${during.counts.motion} motion events (${during.counts.motionOdd} odd, ${during.counts.freezeTriggers} freeze triggers), ${during.counts.clicks} button clicks, ${during.counts.selects} select changes, ${during.counts.sliders} slider moves, ${during.counts.alerts} alerts, ${during.counts.midiSent} MIDI messages sent, ${result.downloads} takes downloaded`,
  ];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const minutes = Number(process.argv[2] ?? 10);
  const seed = Number(process.argv[3] ?? 1);
  const { openBrowser } = await import('../tests/browser/harness.js');
  const session = await openBrowser();
  try {
    const result = await runSoak(session, {
      durationMs: minutes * 60_000,
      seed,
      // Samples start once the generator caches have long been full.
      warmUpMs: Math.min(60_000, minutes * 15_000),
      sampleEveryMs: Math.min(30_000, minutes * 5_000),
      log: console.log,
    });
    for (const line of describe(result)) console.log(line);
    for (const error of result.errors.slice(0, 20)) console.log(`  error: ${error}`);
  } finally {
    await session.close();
  }
}
