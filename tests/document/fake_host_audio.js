// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the host's side of the audio protocol, for the document's
// Node tests: it takes the page's messages, keeps the engine's nodes and
// buffers as the engine would (refusing a batch whole when one command names
// a node or buffer it does not hold, or creates one twice), and answers with
// the engine's clock and rate.
//
// `fakeHostAudio()` also makes the page's link to it (host_audio.js) on the
// fake environment's clock and timers and lends it to the platform seam.
// With `collect: 'fake'` the link hears of collected objects only when the
// test calls `host.collect(object)`; else the real FinalizationRegistry tells.

import { platform, setPlatform } from '../../document/platform.js';
import { base64ToFloats, createHostAudio, floatsToBase64 } from '../../document/host_audio.js';

/** Applies one batch to `engine` ({ nodes, buffers }), or throws the reason without changing it. */
function applyBatch(engine, commands) {
  const nodes = new Set(engine.nodes);
  const buffers = new Map(engine.buffers);
  const needNode = (id, i) => {
    if (id !== 0 && !nodes.has(id)) throw new Error(`command ${i}: unknown node ${id}`);
  };
  commands.forEach((c, i) => {
    switch (c.op) {
      case 'create':
        if (nodes.has(c.id) || c.id === 0) throw new Error(`command ${i}: node ${c.id} exists already`);
        nodes.add(c.id);
        break;
      case 'release':
        needNode(c.id, i);
        nodes.delete(c.id);
        break;
      case 'buffer':
        if (buffers.has(c.id)) throw new Error(`command ${i}: buffer ${c.id} exists already`);
        buffers.set(c.id, { rate: c.rate, channels: c.data64.map(base64ToFloats) });
        break;
      case 'releaseBuffer':
        if (!buffers.delete(c.id)) throw new Error(`command ${i}: unknown buffer ${c.id}`);
        break;
      case 'setBuffer':
        needNode(c.id, i);
        if (c.buffer !== null && !buffers.has(c.buffer)) throw new Error(`command ${i}: unknown buffer ${c.buffer}`);
        break;
      case 'connect':
      case 'disconnect':
        needNode(c.from, i);
        if (c.to !== undefined) needNode(c.to, i);
        break;
      default:
        needNode(c.id, i);
    }
  });
  engine.nodes = nodes;
  engine.buffers = buffers;
}

export function fakeHostAudio({ rate = 48000, collect = 'fake', refuse = () => null } = {}) {
  const host = {
    messages: [],
    batches: [],
    renders: [],
    engine: { nodes: new Set(), buffers: new Map() },
    rate,
    /** The engine's clock in seconds; null follows the page clock. */
    time: null,
    /** What an offline render answers (default: a ramp 0, 1, 2, … per channel). */
    renderSamples: (request) => Array.from({ length: request.channels }, () => Float32Array.from({ length: request.frames }, (_, i) => i)),
  };
  const post = async (text) => {
    const message = JSON.parse(text);
    host.messages.push(message);
    const reason = refuse(message);
    if (reason) throw new Error(reason);
    if (message.op === 'batch') {
      applyBatch(host.engine, message.commands);
      host.batches.push(message.commands);
    } else if (message.op === 'render') {
      host.renders.push(message);
      return JSON.stringify({ rate: message.rate, channels: host.renderSamples(message).map(floatsToBase64) });
    }
    return JSON.stringify({ time: host.time ?? platform.now() / 1000, rate: host.rate });
  };
  const collectors = [];
  const registered = new Map();
  const track = collect === 'fake'
    ? (callback) => {
      collectors.push(callback);
      const index = collectors.length - 1;
      return { register: (object, token) => registered.set(object, { index, token }) };
    }
    : undefined;
  host.collect = (...objects) => {
    for (const object of objects) {
      const entry = registered.get(object);
      if (!entry) continue;
      registered.delete(object);
      collectors[entry.index](entry.token);
    }
  };
  host.link = createHostAudio({
    post,
    now: () => platform.now(),
    setTimeout: (callback, ms) => platform.setTimeout(callback, ms),
    clearTimeout: (handle) => platform.clearTimeout(handle),
    error: (...args) => platform.error(...args),
    track,
  });
  setPlatform({
    usesHostAudio: () => true,
    hostAudio: host.link,
    createAudioContext: () => host.link.createContext(),
    createOfflineContext: (channels, frames, at) => host.link.createOfflineContext(channels, frames, at),
    onAudioChange: (handler) => host.link.onRateChange(handler),
  });
  /** Every command sent so far, batch after batch. */
  host.commands = () => host.batches.flat();
  return host;
}

/** Lets the microtasks and the replies of this task run. */
export const settle = () => new Promise((done) => setImmediate(done));
