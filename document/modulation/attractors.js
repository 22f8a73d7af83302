// SPDX-License-Identifier: GPL-3.0-or-later
// The three chaotic systems that steer the randomizer's gradual mode.
//
// One shared state (`state.attractorState1`) is advanced by one explicit Euler
// step of the selected system at every retarget. Every expression is evaluated
// left to right exactly as written below, in double precision, from the state
// as it was before the step: chaotic systems amplify any change in rounding, so
// a reordered product drifts visibly apart within a few thousand steps.

import { state } from '../state.js';

/** The systems' coefficients, keyed by the names `attractorSelect` offers. */
export const attractors = Object.freeze({
  lorenz: Object.freeze({ sigma: 10, rho: 28, beta: 8 / 3 }),
  rossler: Object.freeze({ a: 0.2, b: 0.2, c: 5.7 }),
  chua: Object.freeze({ a: 15.6, b: 28, m0: -1.143, m1: -0.714 }),
});

/** The step size, in the systems' own dimensionless time. */
export const ATTRACTOR_DT = 0.01;

/** The starting point of every system, and the point a reset returns to. */
export const ATTRACTOR_START = Object.freeze({ x: 0.1, y: 0.1, z: 0.1 });

/** Chua's piecewise-linear diode term. */
export function chuaH(x, { m0, m1 } = attractors.chua) {
  return m1 * x + 0.5 * (m0 - m1) * (Math.abs(x + 1) - Math.abs(x - 1));
}

/**
 * One Euler step of system `attractorType` from `point` ({x, y, z}); returns
 * the new point, or null when the name is none of the three systems.
 */
export function attractorStep(attractorType, { x, y, z }) {
  const dt = ATTRACTOR_DT;
  switch (attractorType) {
    case 'lorenz': {
      const { sigma, rho, beta } = attractors.lorenz;
      return {
        x: x + dt * sigma * (y - x),
        y: y + dt * (x * (rho - z) - y),
        z: z + dt * (x * y - beta * z),
      };
    }
    case 'rossler': {
      const { a, b, c } = attractors.rossler;
      return {
        x: x + dt * (-y - z),
        y: y + dt * (x + a * y),
        z: z + dt * (b + z * (x - c)),
      };
    }
    case 'chua': {
      const { a, b } = attractors.chua;
      const h = chuaH(x);
      return {
        x: x + dt * a * (y - x - h),
        y: y + dt * (x - y + z),
        z: z + dt * (-b * y),
      };
    }
    default:
      return null;
  }
}

/** Advances the shared attractor state in place by one step of `attractorType`. */
export function updateAttractor(attractorType) {
  const next = attractorStep(attractorType, state.attractorState1);
  if (next) Object.assign(state.attractorState1, next);
}

/** Puts the shared attractor state back at its starting point. */
export function resetAttractor() {
  Object.assign(state.attractorState1, ATTRACTOR_START);
}
