// SPDX-License-Identifier: GPL-3.0-or-later
// Which nodes of the host's engine can be let go: pure bookkeeping, no audio.
//
// Web Audio keeps a node alive while the page refers to it or while it can
// still sound: a source started and not yet stopped, a node fed by one, a
// convolver ringing out its tail. The engine keeps every node until it is
// told to release it, so the page keeps that account for it. A node is
// released once the page no longer refers to it (its object was collected)
// and it can no longer sound.
//
// Each node holds:
//   kind        the engine's kind ('oscillator', 'gain', 'convolver', …)
//   referenced  whether the page still holds its object
//   started     (sources) whether start() was called
//   stopAt      (sources) the stop time in seconds, or null for none
//   tail        seconds it sounds on after its input ends (a convolver's
//               impulse length; 0 for the rest)
//   fedUntil    when an input taken away (a disconnect, a released node)
//               last fed it, or -Infinity
// `edges` lists the connections as { from, to } (to a node or one of its
// parameters alike: a parameter's owner hears its input too).

const SOURCES = new Set(['oscillator', 'bufferSource']);

/** Whether `kind` makes sound by itself (has no input). */
export const isSource = (kind) => SOURCES.has(kind);

/**
 * The time until which each node can sound, in seconds: Infinity for as
 * long as it may ever sound, -Infinity for never. A node the page refers to
 * may always be fed or started, except a source that was stopped. Nodes in a
 * cycle count as sounding for good (they are kept).
 */
export function soundingUntil(nodes, edges) {
  const inputs = new Map();
  for (const { from, to } of edges) {
    if (!nodes.has(from) || !nodes.has(to) || from === to) continue;
    if (!inputs.has(to)) inputs.set(to, []);
    inputs.get(to).push(from);
  }
  const until = new Map();
  const visiting = new Set();
  const visit = (id) => {
    if (until.has(id)) return until.get(id);
    if (visiting.has(id)) return Infinity; // a cycle: kept
    visiting.add(id);
    const node = nodes.get(id);
    let result;
    if (isSource(node.kind)) {
      if (node.started) result = node.stopAt ?? Infinity;
      else result = node.referenced ? Infinity : -Infinity;
    } else {
      let fed = node.referenced ? Infinity : (node.fedUntil ?? -Infinity);
      for (const from of inputs.get(id) ?? []) fed = Math.max(fed, visit(from));
      result = fed + (node.tail ?? 0);
    }
    visiting.delete(id);
    until.set(id, result);
    return result;
  };
  for (const id of nodes.keys()) visit(id);
  return until;
}

/**
 * The nodes to release at time `now` (unreferenced and silent for good), and
 * `recheckAt`: the earliest later time at which another may become so, or
 * null when none will without a change.
 */
export function releasableNodes(nodes, edges, now) {
  const until = soundingUntil(nodes, edges);
  const release = [];
  let recheckAt = null;
  for (const [id, node] of nodes) {
    if (node.referenced) continue;
    const end = until.get(id);
    if (end <= now) release.push(id);
    else if (Number.isFinite(end) && (recheckAt === null || end < recheckAt)) recheckAt = end;
  }
  return { release, recheckAt };
}

/**
 * When an input that is taken away at `now` last fed its node: the earlier
 * of `now` and the time until which the input itself could sound.
 */
export function inputEndsAt(inputUntil, now) {
  return Math.min(inputUntil, now);
}
