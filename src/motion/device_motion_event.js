// SPDX-License-Identifier: GPL-3.0-or-later
// Defines the standard `DeviceMotionEvent` where the web view lacks it, so
// the host's readings reach the page as ordinary `devicemotion` events.
//
// Runs at document start in the page's own world, before any page script.
(() => {
  if ('DeviceMotionEvent' in window) return;
  const triple = (value, names) =>
    value == null ? null : Object.freeze(Object.fromEntries(names.map((n) => [n, value[n] ?? null])));
  class DeviceMotionEvent extends Event {
    #acceleration;
    #accelerationIncludingGravity;
    #rotationRate;
    #interval;
    constructor(type, init = {}) {
      super(type, init);
      this.#acceleration = triple(init.acceleration, ['x', 'y', 'z']);
      this.#accelerationIncludingGravity = triple(init.accelerationIncludingGravity, ['x', 'y', 'z']);
      this.#rotationRate = triple(init.rotationRate, ['alpha', 'beta', 'gamma']);
      this.#interval = Number(init.interval ?? 0);
    }
    get acceleration() { return this.#acceleration; }
    get accelerationIncludingGravity() { return this.#accelerationIncludingGravity; }
    get rotationRate() { return this.#rotationRate; }
    get interval() { return this.#interval; }
  }
  Object.defineProperty(window, 'DeviceMotionEvent', {
    value: DeviceMotionEvent, writable: true, configurable: true, enumerable: false,
  });
})();
