// SPDX-License-Identifier: GPL-3.0-or-later
// The standard Web MIDI API for a web view that has none, backed by the host.
//
// Runs at document start in the page's own world. Everything but the standard
// interfaces stays inside this closure. The host is reached only through a
// private MessageChannel to the relay script in the host's own script world
// (which alone holds the web view's message handler), whose replies come back
// at once as "vornix-midi-reply" and "vornix-midi-error" events on the window
// (see midi_relay.js). They carry the answers, the port list for an access
// request, and for a receive request, which the host holds until there is
// something to tell, the incoming messages and the port list when ports came or
// went. Ports are never removed: one that goes away stays in the maps as
// "disconnected" and is the same object again when it comes back; every change
// of a port's state or connection fires "statechange" on the port and on every
// MIDIAccess.
(() => {
  'use strict';
  if (typeof navigator === 'undefined') return;

  // Asks the relay for the channel before any page script runs. The relay
  // cancels the request to say that it is there, and posts its port to this
  // window; the listener below, the first on the window, takes that message
  // before any page listener sees it. Requests made before the port arrives
  // wait for it. The two scripts start at the same document start in an order
  // that is not fixed: when the relay is not there yet, its announcement on
  // starting brings the request again. Page scripts run only after both.
  let port = null;
  let relayFound = false;
  const queued = [];
  const pending = new Map();
  let nextId = 1;

  function channelArrived(event) {
    if (event.source !== window || event.data?.vornixMidiChannel !== true || event.ports.length !== 1) {
      return;
    }
    event.stopImmediatePropagation();
    window.removeEventListener('message', channelArrived, true);
    port = event.ports[0];
    for (const envelope of queued.splice(0)) port.postMessage(envelope);
  }

  function askForChannel() {
    if (relayFound) return;
    relayFound = !window.dispatchEvent(new Event('vornix-midi-channel', { cancelable: true }));
    if (relayFound) window.removeEventListener('vornix-midi-relay', askForChannel);
  }

  // The relay's replies, taken before any page listener sees them: the
  // request's id in lastEventId, the answer or the error's message in data.
  function replyArrived(event) {
    event.stopImmediatePropagation();
    const id = Number(event.lastEventId);
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (event.type === 'vornix-midi-error') entry.reject(new Error(String(event.data)));
    else entry.resolve(event.data);
  }

  window.addEventListener('message', channelArrived, true);
  window.addEventListener('vornix-midi-reply', replyArrived, true);
  window.addEventListener('vornix-midi-error', replyArrived, true);
  window.addEventListener('vornix-midi-relay', askForChannel);
  askForChannel();

  const post = (message) => new Promise((resolve, reject) => {
    if (!relayFound) throw new Error('This view has no MIDI host');
    const envelope = { id: nextId++, message };
    pending.set(envelope.id, { resolve, reject });
    try {
      if (port) port.postMessage(envelope);
      else queued.push(envelope);
    } catch (error) {
      pending.delete(envelope.id);
      throw error;
    }
  });

  // Only the closure can make the interface objects.
  const secret = Symbol('internal');
  const illegal = () => new TypeError('Illegal constructor');

  function shortMessageLength(status) {
    if (status < 0x80) return 0;
    if (status < 0xf0) return (status & 0xf0) === 0xc0 || (status & 0xf0) === 0xd0 ? 2 : 3;
    switch (status) {
      case 0xf1: case 0xf3: return 2;
      case 0xf2: return 3;
      case 0xf6: case 0xf8: case 0xfa: case 0xfb: case 0xfc: case 0xfe: case 0xff: return 1;
      default: return 0;
    }
  }

  // The bytes of one send, checked as the host checks them again: complete
  // short messages only, no system-exclusive (access is never granted with it).
  function checkedBytes(data) {
    let bytes;
    try {
      bytes = Array.from(data, (value) => Number(value));
    } catch {
      throw new TypeError('MIDI data must be a sequence of numbers');
    }
    if (bytes.length === 0 || bytes.length > 256) throw new TypeError('MIDI data has no valid length');
    for (const byte of bytes) {
      if (!Number.isInteger(byte) || byte < 0 || byte > 255) throw new TypeError('MIDI data holds a value that is no byte');
    }
    for (let at = 0; at < bytes.length;) {
      if (bytes[at] === 0xf0 || bytes[at] === 0xf7) {
        throw new DOMException('System exclusive messages are not allowed', 'InvalidAccessError');
      }
      const length = shortMessageLength(bytes[at]);
      if (length === 0 || at + length > bytes.length) throw new TypeError('MIDI data holds an incomplete message');
      for (let i = at + 1; i < at + length; i++) {
        if (bytes[i] >= 0x80) throw new TypeError('MIDI data holds an incomplete message');
      }
      at += length;
    }
    return bytes;
  }

  class MIDIMessageEvent extends Event {
    #data;
    constructor(type, init = {}) {
      super(type, init);
      this.#data = init.data ?? null;
    }
    get data() { return this.#data; }
  }

  class MIDIConnectionEvent extends Event {
    #port;
    constructor(type, init = {}) {
      super(type, init);
      this.#port = init.port ?? null;
    }
    get port() { return this.#port; }
  }

  // What only the closure may do to a port: set its state or connection.
  const portControl = new WeakMap();
  // Every MIDIAccess given out; each hears every port's statechange.
  const accesses = new Set();

  function fireStateChange(port) {
    const targets = [port, ...accesses];
    for (const target of targets) {
      const event = new MIDIConnectionEvent('statechange', { port });
      if (target.onstatechange) {
        try {
          target.onstatechange.call(target, event);
        } catch (error) {
          reportError(error);
        }
      }
      target.dispatchEvent(event);
    }
  }

  class MIDIPort extends EventTarget {
    #info;
    #state = 'connected';
    #connection = 'closed';
    #onstatechange = null;
    constructor(key, info) {
      if (key !== secret) throw illegal();
      super();
      this.#info = info;
      this.#state = info.state;
      portControl.set(this, {
        setState: (state) => {
          if (state === this.#state) return false;
          this.#state = state;
          // An open port waits while it is away and is open again on return.
          if (state === 'disconnected' && this.#connection === 'open') this.#connection = 'pending';
          if (state === 'connected' && this.#connection === 'pending') this.#connection = 'open';
          return true;
        },
        setConnection: (connection) => {
          if (connection === this.#connection) return false;
          this.#connection = connection;
          return true;
        },
      });
    }
    get id() { return this.#info.id; }
    get name() { return this.#info.name; }
    get manufacturer() { return this.#info.manufacturer; }
    get version() { return ''; }
    get type() { return this.#info.type; }
    get state() { return this.#state; }
    get connection() { return this.#connection; }
    get onstatechange() { return this.#onstatechange; }
    set onstatechange(handler) { this.#onstatechange = typeof handler === 'function' ? handler : null; }
    open() {
      if (this.#connection !== 'closed') return Promise.resolve(this);
      return this.openPort().then(() => {
        const connection = this.#state === 'connected' ? 'open' : 'pending';
        if (portControl.get(this).setConnection(connection)) fireStateChange(this);
        return this;
      });
    }
    close() {
      if (this.#connection === 'closed') return Promise.resolve(this);
      portControl.get(this).setConnection('closed');
      fireStateChange(this);
      return post({ op: 'close', id: this.id }).then(() => this, () => this);
    }
    openPort() { return Promise.resolve(); }
  }

  const openInputs = new Map();
  let listening = false;

  // How many receive requests are out at a time: while the host's answer to
  // one travels to this page, the next one already waits at the host, so
  // what arrives meanwhile (a knob still turning) is sent on at once instead
  // of waiting for a request to come back. The host answers them oldest
  // first, in the order they were made.
  const RECEIVES_OUT = 2;

  function askToReceive() {
    const asked = post({ op: 'receive' });
    // A refusal ends the loop below where it is awaited; the request still
    // out when the loop ends is never awaited, and its refusal is no error.
    asked.catch(() => {});
    return asked;
  }

  // From the first access on, RECEIVES_OUT receive requests are out; each
  // reply brings a batch of [id, bytes] and, when ports came or went, the
  // list, and is taken in the order the requests were made.
  async function receiveLoop() {
    if (listening) return;
    listening = true;
    const out = Array.from({ length: RECEIVES_OUT }, askToReceive);
    try {
      for (;;) {
        const reply = await out.shift();
        out.push(askToReceive());
        const { ports, messages } = JSON.parse(reply);
        if (ports) takeList(ports);
        for (const [id, bytes] of messages) openInputs.get(id)?.deliver(bytes);
      }
    } catch {
      // The host no longer answers (page going away, bridge gone): stop.
    } finally {
      listening = false;
    }
  }

  class MIDIInput extends MIDIPort {
    #onmidimessage = null;
    constructor(key, info) {
      super(key, info);
    }
    get onmidimessage() { return this.#onmidimessage; }
    set onmidimessage(handler) {
      this.#onmidimessage = typeof handler === 'function' ? handler : null;
      if (this.#onmidimessage) this.open().catch(() => {});
    }
    addEventListener(type, listener, options) {
      super.addEventListener(type, listener, options);
      if (type === 'midimessage') this.open().catch(() => {});
    }
    openPort() {
      return post({ op: 'open', id: this.id }).then(() => {
        openInputs.set(this.id, this);
      });
    }
    close() {
      openInputs.delete(this.id);
      return super.close();
    }
    deliver(bytes) {
      const event = new MIDIMessageEvent('midimessage', { data: Uint8Array.from(bytes) });
      if (this.#onmidimessage) {
        try {
          this.#onmidimessage.call(this, event);
        } catch (error) {
          reportError(error);
        }
      }
      this.dispatchEvent(event);
    }
  }

  class MIDIOutput extends MIDIPort {
    constructor(key, info) {
      super(key, info);
    }
    send(data, timestamp) {
      const bytes = checkedBytes(data);
      if (this.state === 'disconnected') {
        throw new DOMException('The MIDI output is disconnected', 'InvalidStateError');
      }
      // Sending opens the port implicitly.
      if (this.connection === 'closed') this.open().catch(() => {});
      const message = { op: 'send', id: this.id, data: bytes };
      const delay = typeof timestamp === 'number' ? timestamp - performance.now() : 0;
      const deliver = () => post(message).catch(() => {});
      if (delay > 0) setTimeout(deliver, delay);
      else deliver();
    }
    clear() {}
  }

  // A read-only view of one of the live maps below.
  function makeMap(map) {
    return {
      get size() { return map.size; },
      get: (id) => map.get(id),
      has: (id) => map.has(id),
      keys: () => map.keys(),
      values: () => map.values(),
      entries: () => map.entries(),
      forEach(callback, thisArg) { map.forEach((port, id) => callback.call(thisArg, port, id, this)); },
      [Symbol.iterator]: () => map.entries(),
    };
  }

  // Every port the host told of, by id, in the order they first appeared.
  const inputPorts = new Map();
  const outputPorts = new Map();

  // Whether the host's MIDI system answers; the page hears of each change as
  // "vornix-midi-system" on the window, { available, reason }, since the
  // standard interface has no word for it.
  let unavailable = '';

  // Takes the host's list: new ports join the maps, known ones take their
  // state; each change fires "statechange" once the maps are up to date.
  function takeList({ inputs, outputs, unavailable: why }) {
    const changed = [];
    const take = (map, PortClass, type) => (p) => {
      const id = String(p.id);
      const name = String(p.name);
      const state = p.state === 'disconnected' ? 'disconnected' : 'connected';
      const known = map.get(id);
      if (known && known.name === name) {
        if (portControl.get(known).setState(state)) changed.push(known);
        return;
      }
      const port = new PortClass(secret, { id, name, manufacturer: '', type, state });
      map.set(id, port);
      changed.push(port);
    };
    inputs.forEach(take(inputPorts, MIDIInput, 'input'));
    outputs.forEach(take(outputPorts, MIDIOutput, 'output'));
    for (const port of changed) fireStateChange(port);
    const reason = typeof why === 'string' ? why : '';
    if (reason !== unavailable) {
      unavailable = reason;
      window.dispatchEvent(new CustomEvent('vornix-midi-system', { detail: { available: !reason, reason } }));
    }
  }

  class MIDIInputMap {
    constructor(key) { if (key !== secret) throw illegal(); }
  }
  class MIDIOutputMap {
    constructor(key) { if (key !== secret) throw illegal(); }
  }
  const mapOf = (MapClass, map) => Object.assign(Object.create(MapClass.prototype), makeMap(map));

  class MIDIAccess extends EventTarget {
    #inputs;
    #outputs;
    #onstatechange = null;
    constructor(key, inputs, outputs) {
      if (key !== secret) throw illegal();
      super();
      this.#inputs = inputs;
      this.#outputs = outputs;
    }
    get inputs() { return this.#inputs; }
    get outputs() { return this.#outputs; }
    get sysexEnabled() { return false; }
    get onstatechange() { return this.#onstatechange; }
    set onstatechange(handler) { this.#onstatechange = typeof handler === 'function' ? handler : null; }
  }

  function requestMIDIAccess(options = {}) {
    if (options && options.sysex) {
      return Promise.reject(new DOMException('System exclusive access is not available', 'NotAllowedError'));
    }
    return post({ op: 'access' }).then(
      (reply) => {
        takeList(JSON.parse(reply));
        const access = new MIDIAccess(
          secret, mapOf(MIDIInputMap, inputPorts), mapOf(MIDIOutputMap, outputPorts));
        accesses.add(access);
        receiveLoop();
        return access;
      },
      (error) => {
        throw new DOMException(String(error?.message ?? error), 'NotSupportedError');
      },
    );
  }

  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    value: requestMIDIAccess, writable: true, configurable: true, enumerable: true,
  });
  const interfaces = {
    MIDIAccess, MIDIPort, MIDIInput, MIDIOutput, MIDIInputMap, MIDIOutputMap,
    MIDIMessageEvent, MIDIConnectionEvent,
  };
  for (const [name, value] of Object.entries(interfaces)) {
    if (!(name in window)) {
      Object.defineProperty(window, name, { value, writable: true, configurable: true, enumerable: false });
    }
  }
})();
