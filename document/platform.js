// SPDX-License-Identifier: GPL-3.0-or-later
// The one seam between the instrument's logic and the outside world.
//
// Everything the environment provides (clock, random numbers, frame and timer
// scheduling, whether the page is hidden, the audio context (the host's
// engine when the host serves the page, else Web Audio), element lookup,
// MIDI access, motion events, the modal message, downloads, the console) is
// reached through `platform`.
// In the page these are the browser's own facilities; Node tests and browser
// tests replace single members with `setPlatform` to drive time, randomness
// and frames by hand. Defaults touch browser globals only when called, so this
// module also loads in Node.

import { createHostAudio } from './host_audio.js';

/** Whether the host serves the page and lends it its sound engine. */
function hostServesAudio() {
  return typeof location !== 'undefined' && location.protocol === 'vornix:'
    && Boolean(globalThis.window?.webkit?.messageHandlers?.vornixAudio);
}

/** The page's link to the host's engine, made on first use (host_audio.js). */
function hostAudio() {
  if (!platform.hostAudio) {
    const handler = window.webkit.messageHandlers.vornixAudio;
    const link = createHostAudio({
      post: (text) => handler.postMessage(text),
      now: () => platform.now(),
      setTimeout: (callback, ms) => platform.setTimeout(callback, ms),
      clearTimeout: (handle) => platform.clearTimeout(handle),
      error: (...args) => platform.error(...args),
    });
    window.addEventListener('vornix-audio', (event) => link.noteEngine(event.detail));
    // The engine's rate, which a context made before it is known may not have.
    link.askState().catch((reason) => platform.error('Audio engine state unknown:', String(reason?.message ?? reason)));
    platform.hostAudio = link;
  }
  return platform.hostAudio;
}

export const platform = {
  /** The document clock: monotonic milliseconds since the document started. */
  now: () => performance.now(),
  /** The wall clock: milliseconds since the Unix epoch (for time stamps only). */
  dateNow: () => Date.now(),
  /** A fresh uniform number in [0, 1). */
  random: () => Math.random(),
  /** Runs `callback(timestamp)` at the next display frame. */
  requestFrame: (callback) => requestAnimationFrame(callback),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle),
  setInterval: (callback, ms) => setInterval(callback, ms),
  clearInterval: (handle) => clearInterval(handle),
  /** Whether the page is hidden (window minimized or covered): display frames stop then. */
  isHidden: () => typeof document !== 'undefined' && document.hidden === true,
  /** Calls `handler()` whenever the page is hidden or shown again. */
  onVisibilityChange: (handler) => document.addEventListener('visibilitychange', handler),
  /** Whether the desktop asks for reduced animation, as the web view reports it. */
  prefersReducedMotion: () =>
    typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches,
  /** Calls `handler(reduce)` whenever the web view's word on reduced animation changes. */
  onReducedMotionChange: (handler) => {
    if (typeof matchMedia !== 'function') return;
    const query = matchMedia('(prefers-reduced-motion: reduce)');
    query.addEventListener('change', () => handler(query.matches));
  },
  /** The document's root element (its classes switch the look's forms). */
  rootElement: () => (typeof document === 'undefined' ? null : document.documentElement),
  /** The style animations of the document now (pseudo-elements' included). */
  styleAnimations: () =>
    typeof document !== 'undefined' && typeof document.getAnimations === 'function' ? document.getAnimations() : [],
  /** Looks a control up by its id, at every access. */
  byId: (id) => document.getElementById(id),
  /** Creates an element of the page (for lists written from tables). */
  createElement: (tag) => document.createElement(tag),
  /** Subscribes `handler(event)` to key presses anywhere in the window. */
  onKeyDown: (handler) => window.addEventListener('keydown', handler),
  /** The real-time audio context, created first in the start sequence. */
  audioContext: null,
  /** Whether the audio contexts are the host's engine (else the web view's Web Audio). */
  usesHostAudio: () => hostServesAudio(),
  /** The link to the host's engine once made (tests put their own here). */
  hostAudio: null,
  /** A real-time context: the host's engine at its rate, or Web Audio's. */
  createAudioContext: () => (platform.usesHostAudio() ? hostAudio().createContext() : new AudioContext()),
  /** Creates an offline context with the same node kinds as the live one. */
  createOfflineContext: (channels, frames, rate) => (platform.usesHostAudio()
    ? hostAudio().createOfflineContext(channels, frames, rate)
    : new OfflineAudioContext(channels, frames, rate)),
  /**
   * Calls `handler({ rate, time })` when the host's engine changes its rate
   * (a device opened, the server's rate changed). Only with the host's engine.
   */
  onAudioChange: (handler) => {
    if (platform.usesHostAudio()) hostAudio().onRateChange(handler);
  },
  /** Calls `handler({ id, reason })` when the disk refused the host's take `id`. */
  onTakeRefused: (handler) => {
    if (typeof window === 'undefined') return;
    window.addEventListener('vornix-take-refused', (event) => handler(event.detail));
  },
  /** The platform's MIDI access request, or undefined where there is no MIDI. */
  midiAccessRequest: () =>
    typeof navigator !== 'undefined' && typeof navigator.requestMIDIAccess === 'function'
      ? (options) => navigator.requestMIDIAccess(options)
      : undefined,
  /** Whether the platform delivers device-motion events at all. */
  hasDeviceMotion: () => typeof window !== 'undefined' && 'DeviceMotionEvent' in window,
  /** Subscribes `handler(event)` to the window's device-motion events. */
  onDeviceMotion: (handler) => window.addEventListener('devicemotion', handler),
  /** Calls `callback(records)` after any change of text or children below `element`. */
  onSubtreeChange: (element, callback) =>
    new MutationObserver(callback).observe(element, { subtree: true, childList: true, characterData: true }),
  /** Shows the modal message; the script continues once it is dismissed. */
  alert: (message) => window.alert(message),
  /** Hands `blob` to the host's download service under `fileName`. */
  download: (blob, fileName) => {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    URL.revokeObjectURL(url);
  },
  /** The page's title (the window shows it). */
  setTitle: (text) => {
    document.title = text;
  },
  /**
   * A request to the host's settings service on the page's own origin:
   * resolves to { status, text, type } (type: the media type), or to null
   * where the page is not served by the host (nothing can be kept there).
   */
  settingsRequest: async (method, path, body) => {
    if (typeof location === 'undefined' || location.protocol !== 'vornix:') return null;
    const response = await fetch(`/settings/${path}`, { method, body, cache: 'no-store' });
    return { status: response.status, text: await response.text(), type: response.headers.get('content-type') ?? '' };
  },
  /**
   * A POST to the host's recording service on the page's own origin
   * (`/takes/<path>`): resolves to { status, text }, or to null where the
   * page is not served by the host.
   */
  takeRequest: async (path, body) => {
    if (typeof location === 'undefined' || location.protocol !== 'vornix:') return null;
    const response = await fetch(`/takes/${path}`, { method: 'POST', body, cache: 'no-store' });
    return { status: response.status, text: await response.text() };
  },
  /**
   * Subscribes `handler(request)` to the host's requests ({ op, name, text });
   * its return value (or promise) is the reply the host awaits.
   */
  onHostRequest: (handler) =>
    window.addEventListener('vornix-settings-request', (event) => {
      event.detail.reply = handler(event.detail);
    }),
  /**
   * Subscribes `handler(notice)` to the host's word on the sound output:
   * { output: 'missing' | 'lost' | 'back', reason } (see control/sound_output.js).
   */
  onMidiSystemChange: (handler) =>
    window.addEventListener('vornix-midi-system', (event) => handler(event.detail)),
  onSoundOutputChange: (handler) =>
    window.addEventListener('vornix-sound-output', (event) => handler(event.detail)),
  log: (...args) => console.log(...args),
  error: (...args) => console.error(...args),
};

/** Replaces members of the seam (tests only; the page uses the defaults). */
export function setPlatform(overrides) {
  Object.assign(platform, overrides);
}
