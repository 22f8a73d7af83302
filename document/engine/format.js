// SPDX-License-Identifier: GPL-3.0-or-later
// Text formats of the readouts and labels, shared by the layers above the
// engine (the panel, the randomizer, the looper, capture).
//
// Rounding works on the shortest decimal text of the number (the text a
// slider stores), not on its binary value (see engine/decimal.js).

import { formatFixed } from './decimal.js';

export { formatFixed };

/**
 * The `interval text` of `seconds`: below 1 s whole milliseconds and "ms"
 * (0.05 → "50ms"), otherwise one decimal and "s" (1 → "1.0s", 1.25 → "1.3s").
 */
export function intervalText(seconds) {
  const t = Number(seconds);
  if (t < 1) {
    // Whole milliseconds are the seconds with three decimals, point removed.
    return `${Number(formatFixed(t, 3).replace('.', ''))}ms`;
  }
  return `${formatFixed(t, 1)}s`;
}
