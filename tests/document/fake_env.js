// SPDX-License-Identifier: GPL-3.0-or-later
// A hand-driven stand-in for the page, for the document's Node tests.
//
// `fakeEnvironment()` points the platform seam at fake controls (found by id,
// created on first use; sliders show the parameter model), a clock that moves
// only when the test says so, random numbers taken from a list, display
// frames that run only on `frame()`, timers that fire on `advance()`, and a
// page that is hidden or shown when the test sets `hidden`.
// It also resets the shared state as the start sequence does, and leaves the
// voice and the parameter model without listeners, the sliders bound to the model.

import { setPlatform } from '../../document/platform.js';
import { initState } from '../../document/state.js';
import { PARAMS } from '../../document/engine/params.js';
import { resetVoiceListeners } from '../../document/engine/voice.js';
import { resetParamListeners } from '../../document/engine/param_model.js';
import { bindParamSliders } from '../../document/ui/param_sliders.js';
import { resetLooperListeners } from '../../document/modulation/looper.js';

class FakeElement {
  constructor(id) {
    this.id = id;
    this.value = '';
    this.textContent = '';
    this.checked = false;
    this.disabled = false;
    this.options = [];
    this.listeners = {};
    // New elements (a select's options) are fake elements without an id.
    this.ownerDocument = { createElement: () => new FakeElement('') };
    const classes = new Set();
    this.classList = {
      add: (...names) => names.forEach((n) => classes.add(n)),
      remove: (...names) => names.forEach((n) => classes.delete(n)),
      contains: (name) => classes.has(name),
      toggle: (name) => (classes.has(name) ? classes.delete(name) : classes.add(name)),
    };
  }
  addEventListener(type, listener) {
    (this.listeners[type] ??= []).push(listener);
  }
  removeEventListener(type, listener) {
    this.listeners[type] = (this.listeners[type] ?? []).filter((l) => l !== listener);
  }
  /** Fires `type` as the user would (a click, or an input or change event). */
  dispatch(type, extra = {}) {
    const event = { type, target: this, currentTarget: this, ...extra };
    for (const listener of this.listeners[type] ?? []) listener(event);
  }
  /** Raises an event the script made (`new Event(type)`), as the page's elements do. */
  dispatchEvent(event) {
    this.dispatch(event.type);
    return true;
  }
  click() {
    if (!this.disabled) this.dispatch('click');
  }
  setAttribute(name, value) {
    (this.attributes ??= {})[name] = String(value);
  }
  getAttribute(name) {
    return this.attributes?.[name] ?? null;
  }
  /** A fake control holds no elements. */
  querySelectorAll() {
    return [];
  }
  appendChild(child) {
    this.options.push(child);
    return child;
  }
  removeChild(child) {
    this.options = this.options.filter((option) => option !== child);
    return child;
  }
}

export function fakeEnvironment({ random = [] } = {}) {
  const elements = new Map();
  const byId = (id) => {
    if (!elements.has(id)) {
      const element = new FakeElement(id);
      const param = PARAMS.find((p) => p.id === id);
      if (param) element.value = param.def;
      if (id.endsWith('Random') || id.endsWith('Midi')) element.checked = true;
      elements.set(id, element);
    }
    return elements.get(id);
  };

  let clock = 0;
  const draws = [...random];
  let frames = [];
  let timers = [];
  let nextTimer = 1;
  const logs = [];
  const errors = [];
  const alerts = [];
  const downloads = [];
  let hidden = false;
  const visibilityHandlers = [];
  const midiSystemHandlers = [];
  const audioChangeHandlers = [];
  const takeRefusedHandlers = [];

  const env = {
    byId,
    logs,
    errors,
    alerts,
    downloads,
    /** The document clock, in milliseconds. */
    get now() { return clock; },
    set now(ms) { clock = ms; },
    /** Queues more random draws. */
    queueRandom: (...values) => draws.push(...values),
    get pendingFrames() { return frames.length; },
    /** Whether the page is hidden; setting it announces the change. */
    get hidden() { return hidden; },
    set hidden(value) {
      hidden = value;
      for (const handler of visibilityHandlers) handler();
    },
    /** The host tells that its MIDI system went away or is back. */
    midiSystem: (notice) => { for (const handler of midiSystemHandlers) handler(notice); },
    /** The host's engine changed its rate ({ rate, time }). */
    audioChange: (report) => { for (const handler of audioChangeHandlers) handler(report); },
    /** The host says the disk refused its take ({ id, reason }). */
    takeRefused: (detail) => { for (const handler of takeRefusedHandlers) handler(detail); },
    /** Runs the callbacks requested for the next frame, at time `at` (default: now). */
    frame(at = clock) {
      clock = at;
      const due = frames;
      frames = [];
      for (const callback of due) callback(clock);
    },
    /** Moves the clock by `ms`, firing due timers in time order. */
    advance(ms) {
      const end = clock + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
        if (!due) break;
        clock = Math.max(clock, due.at);
        if (due.every) due.at += due.every;
        else timers = timers.filter((t) => t !== due);
        due.callback();
      }
      clock = end;
    },
  };

  setPlatform({
    now: () => clock,
    random: () => {
      if (draws.length === 0) throw new Error('the test supplied no more random draws');
      return draws.shift();
    },
    requestFrame: (callback) => frames.push(callback),
    setTimeout: (callback, ms = 0) => {
      const timer = { id: nextTimer++, at: clock + ms, callback };
      timers.push(timer);
      return timer.id;
    },
    clearTimeout: (id) => { timers = timers.filter((t) => t.id !== id); },
    setInterval: (callback, ms) => {
      const timer = { id: nextTimer++, at: clock + ms, every: ms, callback };
      timers.push(timer);
      return timer.id;
    },
    clearInterval: (id) => { timers = timers.filter((t) => t.id !== id); },
    isHidden: () => hidden,
    onVisibilityChange: (handler) => visibilityHandlers.push(handler),
    onMidiSystemChange: (handler) => midiSystemHandlers.push(handler),
    // Web Audio unless a test lends the page a host's engine (fake_host_audio.js).
    usesHostAudio: () => false,
    hostAudio: null,
    onAudioChange: (handler) => audioChangeHandlers.push(handler),
    onTakeRefused: (handler) => takeRefusedHandlers.push(handler),
    onSoundOutputChange: () => {},
    byId,
    alert: (message) => alerts.push(message),
    download: (blob, fileName) => downloads.push({ blob, fileName }),
    // No host: takes are kept by the page and downloaded (a test may serve one).
    takeRequest: async () => null,
    log: (...args) => logs.push(args),
    error: (...args) => errors.push(args),
  });
  initState();
  // The start sequence's subscribers are not wired: each test subscribes what it
  // needs. The sliders are bound to the parameter model, as the page's are.
  resetVoiceListeners();
  resetParamListeners();
  resetLooperListeners();
  bindParamSliders();
  return env;
}
