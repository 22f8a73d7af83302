// SPDX-License-Identifier: GPL-3.0-or-later
// Audio contexts played by the host's own sound engine.
//
// Served by the host, the page's audio graph runs in the host's real-time
// engine instead of the web view's Web Audio. These contexts have the
// surface of Web Audio the page uses (oscillators, gains, a low-pass biquad,
// wave shapers, convolvers, analysers, buffers and buffer sources, the take's
// stream destination) with Web Audio's behaviour where the page relies on
// it, and turn every call into the engine's wire commands.
//
// Everything asked of the live contexts within one task goes to the host as
// one batch (sent from a microtask), which the engine applies whole at one
// render quantum. Each reply carries the engine's clock and rate: a context's
// `currentTime` is the last reported time plus the page clock since.
// Buffers go to the engine once, as base64 of their float samples, when a
// node of a live context first uses them, and are released there when the
// page lets them go. Nodes are released once the page no longer refers to
// them and they can no longer sound (audio_lifetimes.js). An offline context
// keeps its commands and sends them as one render request.
//
// A batch the host refuses changes nothing there; it is logged with
// REFUSED_PREFIX and never thrown into the caller.

import { inputEndsAt, isSource, releasableNodes, soundingUntil } from './audio_lifetimes.js';

/** What the console shows before the host's reason when it refuses a batch. */
export const REFUSED_PREFIX = 'Audio engine refused the change:';
/** The rate a live context has until the host tells the engine's. */
export const PROVISIONAL_RATE = 48000;
/** The engine's render quantum, in frames: ramps are set in steps of one. */
const QUANTUM = 128;
/** Times a refused batch goes again without the command refused. */
const MAX_RETRIES = 8;
/** Steps of one ramp at most. */
const MAX_RAMP_STEPS = 32;

const PARAM_DEFAULTS = {
  oscillator: { frequency: 440, detune: 0 },
  gain: { gain: 1 },
  biquad: { frequency: 350, detune: 0, Q: 1 },
};
const OSCILLATOR_TYPES = new Set(['sine', 'square']);
const FILTER_TYPES = new Set(['lowpass']);

function domError(name, message) {
  const error = new Error(message);
  error.name = name;
  return error;
}

/** Base64 of `samples` as little-endian 32-bit floats. */
export function floatsToBase64(samples) {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const CHUNK = 0x8000;
  let text = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(text);
}

/** The samples of a base64 text of little-endian 32-bit floats. */
export function base64ToFloats(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length - (binary.length % 4));
  for (let i = 0; i < bytes.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Float32Array(bytes.buffer);
}

/** A curve point as JSON text: nine digits give the same float back. */
const curvePoint = (v) => Number(v.toPrecision(9));

function checkTime(time, what) {
  if (typeof time !== 'number' || !Number.isFinite(time)) throw new TypeError(`${what} is not a finite number`);
  if (time < 0) throw new RangeError(`${what} must not be negative`);
}

/** Samples held by the page; `engineId` once the live engine has them. */
export class HostAudioBuffer {
  constructor(link, channels, length, sampleRate) {
    if (!(channels >= 1 && channels <= 2)) throw domError('NotSupportedError', 'a buffer has 1 or 2 channels');
    if (!(length >= 1)) throw domError('NotSupportedError', 'a buffer has at least one frame');
    this._link = link;
    this._data = Array.from({ length: channels }, () => new Float32Array(length));
    this.length = length;
    this.sampleRate = sampleRate;
    this.numberOfChannels = channels;
    this._id = link.nextBufferId();
    this._uploaded = false; // queued for the live engine
    this._version = 0; // counts the handings-out of the samples, which may change them
    this._encoded = null; // { version, texts } from prepareUpload
  }

  get duration() {
    return this.length / this.sampleRate;
  }

  _channel(channel) {
    if (!(channel >= 0 && channel < this.numberOfChannels)) throw domError('IndexSizeError', `no channel ${channel}`);
    return this._data[channel];
  }

  getChannelData(channel) {
    const data = this._channel(channel);
    this._version += 1;
    return data;
  }

  copyToChannel(source, channel, start = 0) {
    const data = this.getChannelData(channel);
    const count = Math.max(0, Math.min(source.length, data.length - start));
    data.set(source.subarray(0, count), start);
  }

  copyFromChannel(destination, channel, start = 0) {
    const data = this._channel(channel);
    const count = Math.max(0, Math.min(destination.length, data.length - start));
    destination.set(data.subarray(start, start + count));
  }

  /**
   * Encodes the samples for the engine ahead of their upload, one channel
   * per step of the generator, so that a long buffer costs the task that
   * first uses it little. Samples handed out after it (getChannelData) are
   * encoded again at the upload.
   */
  * prepareUpload() {
    if (this._uploaded) return;
    const version = this._version;
    const texts = [];
    for (const data of this._data) {
      texts.push(floatsToBase64(data));
      yield;
    }
    this._encoded = { version, texts };
  }

  /** The engine's command that creates this buffer. */
  _command() {
    const prepared = this._encoded?.version === this._version ? this._encoded.texts : null;
    this._encoded = null;
    return { op: 'buffer', id: this._id, rate: this.sampleRate, data64: prepared ?? this._data.map(floatsToBase64) };
  }
}

/** A parameter: scheduled values only, as the page uses them. */
class HostAudioParam {
  constructor(node, name, defaultValue) {
    this._node = node; // a parameter keeps its node alive, as in Web Audio
    this._name = name;
    this.defaultValue = defaultValue;
    this._value = defaultValue;
    this._last = { time: 0, value: defaultValue };
  }

  /** The value set last (a scheduled one counts from when it is set). */
  get value() {
    return this._value;
  }

  set value(value) {
    this.setValueAtTime(value, this._node.context.currentTime);
  }

  setValueAtTime(value, time) {
    if (typeof value !== 'number' || !Number.isFinite(value)) throw new TypeError('the value is not a finite number');
    checkTime(time, 'the time');
    this._node._send({ op: 'set', id: this._node._id, param: this._name, value, time });
    this._value = value;
    this._last = { time, value };
    return this;
  }

  /**
   * A straight line from the value set last to `value` at `end`: the engine
   * holds values only, so the line is set as one step per render quantum.
   */
  linearRampToValueAtTime(value, end) {
    if (typeof value !== 'number' || !Number.isFinite(value)) throw new TypeError('the value is not a finite number');
    checkTime(end, 'the end time');
    const { time: start, value: from } = this._last;
    const step = QUANTUM / this._node.context.sampleRate;
    const steps = Math.min(MAX_RAMP_STEPS, Math.max(1, Math.ceil((end - start) / step - 1e-9)));
    for (let i = 1; i <= steps; i++) {
      const at = i === steps ? Math.max(start, end) : start + ((end - start) * i) / steps;
      this._node._send({ op: 'set', id: this._node._id, param: this._name, value: from + ((value - from) * i) / steps, time: at });
    }
    this._value = value;
    this._last = { time: Math.max(start, end), value };
    return this;
  }
}

/** A node of the engine's graph. */
class HostAudioNode {
  constructor(context, kind) {
    this.context = context;
    this._kind = kind;
    this._id = context._newNode(this, kind);
    this._outputs = new Map(); // "to" or "to:param" → { to, param }
    for (const [name, value] of Object.entries(PARAM_DEFAULTS[kind] ?? {})) {
      this[name] = new HostAudioParam(this, name, value);
    }
  }

  _send(command) {
    this.context._send(command);
  }

  get numberOfInputs() {
    return isSource(this._kind) ? 0 : 1;
  }

  get numberOfOutputs() {
    return this._kind === 'streamDestination' ? 0 : 1;
  }

  /** Connects to a node's input or to a parameter; connecting twice changes nothing. */
  connect(target) {
    const toParam = target instanceof HostAudioParam;
    const node = toParam ? target._node : target;
    if (!(node instanceof HostAudioNode) && !(node instanceof HostDestination)) {
      throw new TypeError('connect() needs a node or a parameter');
    }
    if (node.context !== this.context) throw domError('InvalidAccessError', 'the target belongs to another context');
    if (this.numberOfOutputs === 0) throw domError('IndexSizeError', 'this node has no output');
    if (!toParam && node.numberOfInputs === 0) throw domError('IndexSizeError', 'the target has no input');
    const key = toParam ? `${node._id}:${target._name}` : `${node._id}`;
    if (!this._outputs.has(key)) {
      const connection = { to: node._id, param: toParam ? target._name : null };
      this._outputs.set(key, connection);
      const command = { op: 'connect', from: this._id, to: node._id };
      if (toParam) command.param = target._name;
      this._send(command);
      this.context._connected(this._id, node._id);
    }
    return toParam ? undefined : target;
  }

  /** Every outgoing connection, or those to one node's input or to one parameter. */
  disconnect(target) {
    if (target === undefined) {
      if (this._outputs.size === 0) return;
      const gone = [...this._outputs.values()];
      this._outputs.clear();
      this._send({ op: 'disconnect', from: this._id });
      this.context._disconnected(this._id, gone);
      return;
    }
    const toParam = target instanceof HostAudioParam;
    const node = toParam ? target._node : target;
    const key = toParam ? `${node?._id}:${target._name}` : `${node?._id}`;
    const connection = this._outputs.get(key);
    if (!connection) throw domError('InvalidAccessError', 'not connected to that target');
    this._outputs.delete(key);
    const command = { op: 'disconnect', from: this._id, to: connection.to };
    if (toParam) command.param = connection.param;
    this._send(command);
    this.context._disconnected(this._id, [connection]);
  }
}

class HostScheduledSource extends HostAudioNode {
  constructor(context, kind) {
    super(context, kind);
    this._started = false;
    this._stopped = false;
  }

  start(when = 0) {
    checkTime(when, 'the start time');
    if (this._started) throw domError('InvalidStateError', 'start() was called already');
    this._started = true;
    this._send({ op: 'start', id: this._id, when });
    this.context._started(this._id);
  }

  stop(when = 0) {
    checkTime(when, 'the stop time');
    if (!this._started) throw domError('InvalidStateError', 'stop() before start()');
    this._send({ op: 'stop', id: this._id, when });
    this.context._stopped(this._id, Math.max(when, this.context.currentTime));
  }
}

class HostOscillator extends HostScheduledSource {
  constructor(context) {
    super(context, 'oscillator');
    this._type = 'sine';
  }

  get type() {
    return this._type;
  }

  set type(type) {
    if (!OSCILLATOR_TYPES.has(type)) throw domError('NotSupportedError', `oscillator type "${type}"`);
    this._type = type;
    this._send({ op: 'type', id: this._id, type });
  }
}

class HostBufferSource extends HostScheduledSource {
  constructor(context) {
    super(context, 'bufferSource');
    this._buffer = null;
    this._loop = false;
  }

  get buffer() {
    return this._buffer;
  }

  set buffer(buffer) {
    this._buffer = buffer ?? null;
    this.context._setBuffer(this._id, this._buffer);
  }

  get loop() {
    return this._loop;
  }

  set loop(loop) {
    this._loop = Boolean(loop);
    this._send({ op: 'loop', id: this._id, loop: this._loop });
  }
}

class HostBiquad extends HostAudioNode {
  constructor(context) {
    super(context, 'biquad');
    this._type = 'lowpass';
  }

  get type() {
    return this._type;
  }

  set type(type) {
    if (!FILTER_TYPES.has(type)) throw domError('NotSupportedError', `filter type "${type}"`);
    this._type = type;
    this._send({ op: 'type', id: this._id, type });
  }
}

class HostWaveShaper extends HostAudioNode {
  constructor(context) {
    super(context, 'waveShaper');
    this._curve = null;
  }

  get curve() {
    return this._curve;
  }

  /** The curve is copied, as Web Audio does: later changes to the array are not heard. */
  set curve(curve) {
    this._curve = curve ? Float32Array.from(curve) : null;
    this._send({ op: 'curve', id: this._id, curve: this._curve ? Array.from(this._curve, curvePoint) : [] });
  }
}

class HostConvolver extends HostAudioNode {
  constructor(context) {
    super(context, 'convolver');
    this._buffer = null;
    this._normalize = true;
  }

  get normalize() {
    return this._normalize;
  }

  /** Applies to the next buffer set, as in Web Audio. */
  set normalize(normalize) {
    this._normalize = Boolean(normalize);
    this._send({ op: 'normalize', id: this._id, normalize: this._normalize });
  }

  get buffer() {
    return this._buffer;
  }

  set buffer(buffer) {
    this._buffer = buffer ?? null;
    this.context._setBuffer(this._id, this._buffer);
    this.context._tail(this._id, this._buffer ? this._buffer.duration : 0);
  }
}

class HostAnalyser extends HostAudioNode {
  constructor(context) {
    super(context, 'analyser');
    this.fftSize = 2048;
  }
}

/** The speakers (a live context) or the render's output (an offline one): node 0. */
class HostDestination {
  constructor(context, channels) {
    this.context = context;
    this._id = 0;
    this.numberOfInputs = 1;
    this.numberOfOutputs = 0;
    this.maxChannelCount = channels;
    this.channelCount = channels;
  }
}

/** What both kinds of context share: the node factories. */
class HostContextBase {
  constructor(link, rate, channels) {
    this._link = link;
    this.sampleRate = rate;
    this.destination = new HostDestination(this, channels);
    /** Takes record the engine's own output (control/capture.js). */
    this.isHostEngine = true;
  }

  createOscillator() { return new HostOscillator(this); }
  createGain() { return new HostAudioNode(this, 'gain'); }
  createBiquadFilter() { return new HostBiquad(this); }
  createWaveShaper() { return new HostWaveShaper(this); }
  createConvolver() { return new HostConvolver(this); }
  createAnalyser() { return new HostAnalyser(this); }
  createBufferSource() { return new HostBufferSource(this); }
  createBuffer(channels, length, rate) { return new HostAudioBuffer(this._link, channels, length, rate); }
}

/** A context of the live engine: its commands go out batched, its nodes are released when done. */
class HostAudioContext extends HostContextBase {
  constructor(link, rate) {
    super(link, rate, 2);
    this._state = 'running';
    this._nodes = new Set();
  }

  get state() {
    return this._state;
  }

  get currentTime() {
    return this._link.currentTime();
  }

  /** The engine plays without a gesture: resuming only settles. */
  resume() {
    return Promise.resolve();
  }

  /** Ends the context: its nodes are released in the engine. */
  close() {
    if (this._state !== 'closed') {
      this._state = 'closed';
      for (const id of this._nodes) this._link.forget(id);
      this._nodes.clear();
    }
    return Promise.resolve();
  }

  /** The take's tap: what reaches it is what a take records. */
  createMediaStreamDestination() {
    return new HostAudioNode(this, 'streamDestination');
  }

  _newNode(node, kind) {
    const id = this._link.newNode(node, kind);
    this._nodes.add(id);
    return id;
  }

  _send(command) {
    if (this._state === 'closed') return;
    this._link.send(command);
  }

  _setBuffer(id, buffer) {
    if (this._state === 'closed') return;
    if (buffer) this._link.upload(buffer);
    this._link.send({ op: 'setBuffer', id, buffer: buffer ? buffer._id : null });
  }

  _connected(from, to) { this._link.connected(from, to); }
  _disconnected(from, connections) { this._link.disconnected(from, connections); }
  _started(id) { this._link.started(id); }
  _stopped(id, at) { this._link.stopped(id, at); }
  _tail(id, seconds) { this._link.tail(id, seconds); }
}

/** An offline context: its commands are rendered at once by startRendering(). */
class HostOfflineContext extends HostContextBase {
  constructor(link, channels, length, rate) {
    super(link, rate, channels);
    this.length = length;
    this._channels = channels;
    this._commands = [];
    this._nextId = 1;
    this._included = new Set(); // buffers whose data the request carries
    this._rendering = null;
  }

  get currentTime() {
    return 0;
  }

  get state() {
    return this._rendering ? 'closed' : 'suspended';
  }

  _newNode(node, kind) {
    const id = this._nextId++;
    this._commands.push({ op: 'create', id, kind });
    return id;
  }

  _send(command) {
    this._commands.push(command);
  }

  _setBuffer(id, buffer) {
    if (buffer && !this._link.isUploaded(buffer) && !this._included.has(buffer)) {
      this._included.add(buffer);
      this._commands.push(buffer._command());
    }
    this._commands.push({ op: 'setBuffer', id, buffer: buffer ? buffer._id : null });
  }

  _connected() {}
  _disconnected() {}
  _started() {}
  _stopped() {}
  _tail() {}

  /** Renders the graph in a fresh engine of the host; resolves to the buffer rendered. */
  startRendering() {
    if (this._rendering) return Promise.reject(domError('InvalidStateError', 'startRendering() was called already'));
    const request = {
      op: 'render', channels: this._channels, frames: this.length, rate: this.sampleRate, commands: this._commands,
    };
    this._commands = [];
    this._rendering = this._link.render(request).then((reply) => {
      const result = new HostAudioBuffer(this._link, this._channels, this.length, reply.rate ?? this.sampleRate);
      reply.channels.forEach((text, c) => {
        if (c < this._channels) result.copyToChannel(base64ToFloats(text), c);
      });
      return result;
    });
    return this._rendering;
  }
}

/**
 * The page's link to the host's engine. `post(text)` sends one message and
 * resolves to the reply's text (or rejects with the host's reason); `now()`
 * is the page clock in milliseconds; `setTimeout`/`clearTimeout` schedule
 * the lifetime checks; `error(...)` is the console. `track(callback)`
 * returns what tells when an object is collected (a FinalizationRegistry by
 * default; tests pass their own).
 */
export function createHostAudio({
  post, now, setTimeout, clearTimeout, error,
  track = (callback) => new FinalizationRegistry(callback),
}) {
  let nextNodeId = 1;
  let nextBufferId = 1;
  let queue = [];
  let flushQueued = false;
  let checkWanted = false;
  let checkTimer = null;
  let clock = { time: 0, at: now() };
  let rate = PROVISIONAL_RATE;
  const rateListeners = [];
  // The lifetime account of every live node (audio_lifetimes.js), and the
  // connections between them: "from>to" → { from, to, count } (a node's
  // input and its parameters count alike).
  const nodes = new Map();
  const edges = new Map();

  const nodeRegistry = track((id) => {
    const node = nodes.get(id);
    if (!node) return;
    node.referenced = false;
    wantCheck();
  });
  const bufferRegistry = track((id) => {
    queue.push({ op: 'releaseBuffer', id });
    scheduleFlush();
  });

  function scheduleFlush() {
    if (flushQueued) return;
    flushQueued = true;
    queueMicrotask(flush);
  }

  function wantCheck() {
    checkWanted = true;
    scheduleFlush();
  }

  const untilOf = (id) => soundingUntil(nodes, [...edges.values()]).get(id) ?? -Infinity;

  /** Takes node `id` out of the account and queues its release; its inputs' end is kept downstream. */
  function forgetNow(id) {
    if (!nodes.has(id)) return;
    const end = inputEndsAt(untilOf(id), link.currentTime());
    for (const [key, edge] of edges) {
      if (edge.from !== id && edge.to !== id) continue;
      edges.delete(key);
      const target = edge.from === id ? nodes.get(edge.to) : null;
      if (target) target.fedUntil = Math.max(target.fedUntil, end);
    }
    nodes.delete(id);
    queue.push({ op: 'release', id });
  }

  /** Releases the nodes that are done, and looks again when the next one may be. */
  function releaseSilent() {
    checkWanted = false;
    const time = link.currentTime();
    const { release, recheckAt } = releasableNodes(nodes, [...edges.values()], time);
    for (const id of release) forgetNow(id);
    if (checkTimer !== null) clearTimeout(checkTimer);
    checkTimer = null;
    if (recheckAt !== null) {
      checkTimer = setTimeout(() => {
        checkTimer = null;
        wantCheck();
      }, Math.ceil((recheckAt - time) * 1000) + 1);
    }
  }

  /** Sends what this task asked for as one batch. */
  function flush() {
    flushQueued = false;
    if (checkWanted) releaseSilent();
    if (queue.length === 0) return;
    const commands = queue.map((command) => {
      if (command.op !== 'buffer') return command;
      command.buffer._sent = true;
      return command.buffer._command();
    });
    queue = [];
    sendBatch(commands, MAX_RETRIES);
  }

  /**
   * Sends one batch. A refused batch changed nothing; when the host names
   * the command it refused, the rest goes again without it, so that one bad
   * command does not take the commands of the whole task with it.
   */
  function sendBatch(commands, retries) {
    exchange({ op: 'batch', commands }).catch((reason) => {
      const text = String(reason?.message ?? reason);
      error(REFUSED_PREFIX, text);
      const index = Number(/^command (\d+):/.exec(text)?.[1]);
      if (retries > 0 && Number.isInteger(index) && index < commands.length && commands.length > 1) {
        sendBatch(commands.filter((_, i) => i !== index), retries - 1);
      }
    });
  }

  async function exchange(message) {
    const reply = JSON.parse(await post(JSON.stringify(message)));
    link.noteEngine(reply);
    return reply;
  }

  const link = {
    /** The engine's sample rate, as last reported (PROVISIONAL_RATE until then). */
    get rate() { return rate; },

    /** The engine's current time: the last report plus the page clock since, never behind it. */
    currentTime() {
      return clock.time + Math.max(0, (now() - clock.at) / 1000);
    },

    /** Takes the engine's word ({ rate, time }) from a reply or the host's event. */
    noteEngine(report) {
      if (Number.isFinite(report?.time)) clock = { time: report.time, at: now() };
      if (Number.isFinite(report?.rate) && report.rate > 0 && report.rate !== rate) {
        rate = report.rate;
        for (const listener of rateListeners) listener({ rate, time: clock.time });
      }
    },

    /** Calls `listener({ rate, time })` whenever the engine's rate changes. */
    onRateChange(listener) {
      rateListeners.push(listener);
    },

    /** A live context at the engine's rate as known now. */
    createContext() {
      return new HostAudioContext(link, rate);
    },

    /** An offline context rendered by the host. */
    createOfflineContext(channels, frames, at) {
      return new HostOfflineContext(link, channels, frames, at);
    },

    /** Asks the engine's clock and rate; resolves to the reply, rejects with the host's reason. */
    askState() {
      return exchange({ op: 'state' });
    },

    /** Live nodes and connections as this page accounts them (what the engine holds). */
    counts() {
      return { nodes: nodes.size, connections: edges.size };
    },

    // ---- for the contexts ----

    nextBufferId: () => nextBufferId++,

    newNode(object, kind) {
      const id = nextNodeId++;
      nodes.set(id, {
        kind, referenced: true, started: false, stopAt: null, tail: 0, fedUntil: -Infinity,
      });
      nodeRegistry.register(object, id);
      link.send({ op: 'create', id, kind });
      return id;
    },

    send(command) {
      queue.push(command);
      scheduleFlush();
    },

    /** Queues `buffer`'s data for the engine, once; it is released there when collected. */
    upload(buffer) {
      if (buffer._uploaded) return;
      buffer._uploaded = true;
      queue.push({ op: 'buffer', buffer });
      bufferRegistry.register(buffer, buffer._id);
      scheduleFlush();
    },

    /** Whether a batch carried `buffer` to the engine already. */
    isUploaded: (buffer) => buffer._sent === true,

    forget(id) {
      forgetNow(id);
      scheduleFlush();
    },

    connected(from, to) {
      const key = `${from}>${to}`;
      const edge = edges.get(key);
      if (edge) edge.count += 1;
      else if (nodes.has(from) && nodes.has(to)) edges.set(key, { from, to, count: 1 });
    },

    disconnected(from, connections) {
      const end = inputEndsAt(untilOf(from), link.currentTime());
      for (const { to } of connections) {
        const key = `${from}>${to}`;
        const edge = edges.get(key);
        if (!edge) continue;
        edge.count -= 1;
        if (edge.count > 0) continue;
        edges.delete(key);
        const target = nodes.get(to);
        if (target) target.fedUntil = Math.max(target.fedUntil, end);
      }
      wantCheck();
    },

    started(id) {
      const node = nodes.get(id);
      if (node) node.started = true;
    },

    stopped(id, at) {
      const node = nodes.get(id);
      if (node) node.stopAt = at;
      wantCheck();
    },

    tail(id, seconds) {
      const node = nodes.get(id);
      if (node) node.tail = seconds;
    },

    render(request) {
      return exchange(request);
    },
  };
  return link;
}
