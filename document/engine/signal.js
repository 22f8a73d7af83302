// SPDX-License-Identifier: GPL-3.0-or-later
// A list of listeners that a module announces one kind of event to.

/** A new signal: `subscribe(listener)`, `emit(...args)` in subscription order, `reset()`. */
export function createSignal() {
  const listeners = [];
  return {
    subscribe(listener) {
      listeners.push(listener);
    },
    emit(...args) {
      for (const listener of listeners) listener(...args);
    },
    /** Forgets every listener (tests start from a fresh document). */
    reset() {
      listeners.length = 0;
    },
  };
}
