// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state, initState } from '../../document/state.js';
import {
  attractors, attractorStep, chuaH, resetAttractor, updateAttractor,
} from '../../document/modulation/attractors.js';

const near = (actual, expected, what, tolerance = 1e-12) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);

test('the first step from (0.1, 0.1, 0.1) uses the old state on every right-hand side', () => {
  const cases = [
    ['lorenz', { x: 0.1, y: 0.1269, z: 0.0974333333333333 }],
    ['rossler', { x: 0.098, y: 0.1012, z: 0.0964 }],
    ['chua', { x: 0.1178308, y: 0.101, z: 0.072 }],
  ];
  for (const [system, expected] of cases) {
    initState();
    updateAttractor(system);
    for (const axis of ['x', 'y', 'z']) near(state.attractorState1[axis], expected[axis], `${system} ${axis}`);
  }
  near(chuaH(0.1), -0.1143, 'h at 0.1');
});

test('an unknown system name leaves the state alone; reset returns to the start', () => {
  initState();
  updateAttractor('lorenz');
  const before = { ...state.attractorState1 };
  for (const name of ['', 'Lorenz', 'constructor', '__proto__', undefined]) {
    updateAttractor(name);
    assert.deepEqual(state.attractorState1, before, String(name));
  }
  resetAttractor();
  assert.deepEqual(state.attractorState1, { x: 0.1, y: 0.1, z: 0.1 });
});

test('two million steps stay finite and inside each system\'s attractor', () => {
  // Bounds hold after the first thousand steps (the transient from the start point).
  const bounds = {
    lorenz: { x: [-21.5, 21.5], y: [-29.5, 29.5], z: [1, 54.5] },
    rossler: { x: [-9.5, 12], y: [-11.5, 8.2], z: [0, 26.8] },
    chua: { x: [-2.35, 2.35], y: [-0.45, 0.45], z: [-3.85, 3.85] },
  };
  for (const [system, box] of Object.entries(bounds)) {
    let p = { x: 0.1, y: 0.1, z: 0.1 };
    const seen = { x: [Infinity, -Infinity], y: [Infinity, -Infinity], z: [Infinity, -Infinity] };
    for (let i = 0; i < 2_000_000; i += 1) {
      p = attractorStep(system, p);
      if (i < 1000) continue;
      for (const axis of ['x', 'y', 'z']) {
        const v = p[axis];
        if (v < seen[axis][0]) seen[axis][0] = v;
        if (v > seen[axis][1]) seen[axis][1] = v;
      }
    }
    for (const axis of ['x', 'y', 'z']) {
      const [lo, hi] = seen[axis];
      assert.ok(Number.isFinite(lo) && Number.isFinite(hi), `${system} ${axis} finite`);
      assert.ok(lo >= box[axis][0] && hi <= box[axis][1], `${system} ${axis} in [${lo}, ${hi}]`);
    }
    // A system that merely stays put would pass the box: it must also roam.
    assert.ok(seen.x[1] - seen.x[0] > 1, `${system} moves`);
  }
});

test("Chua's h is m0·x inside [−1, 1], the outer lines outside, and continuous at ±1", () => {
  const { m0, m1 } = attractors.chua;
  const cases = [
    [0, 0], [0.5, m0 * 0.5], [-0.75, m0 * -0.75], [1, m0], [-1, -m0],
    [2, m1 * 2 + (m0 - m1)], [-3, m1 * -3 - (m0 - m1)],
  ];
  for (const [x, h] of cases) near(chuaH(x), h, `h(${x})`, 1e-12);
  for (const edge of [1, -1]) {
    for (const eps of [1e-9, -1e-9]) near(chuaH(edge + eps), chuaH(edge), `h near ${edge}`, 1e-8);
  }
});
