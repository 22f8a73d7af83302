// Text formats of the panel's readouts and labels.

/**
 * `value` with exactly `decimals` decimals, rounded to the nearest such value
 * of the stored number; exactly halfway takes the larger (1.25 → "1.3").
 */
export function formatFixed(value, decimals) {
  return Number(value).toFixed(decimals);
}

/**
 * The `interval text` of `seconds`: below 1 s whole milliseconds and "ms"
 * (0.05 → "50ms"), otherwise one decimal and "s" (1 → "1.0s", 1.25 → "1.3s").
 */
export function intervalText(seconds) {
  const t = Number(seconds);
  return t < 1 ? `${Math.round(t * 1000)}ms` : `${formatFixed(t, 1)}s`;
}
