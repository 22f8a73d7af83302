// Text formats of the panel's readouts and labels.
//
// Rounding works on the shortest decimal text of the number (the text a
// slider stores), not on its binary value: 1.15 is exactly halfway between
// 1.1 and 1.2 and shows as 1.2, where Number#toFixed would give 1.1.

function decimalParts(number) {
  // String(number) is the shortest decimal that reads back as the number.
  const [mantissa, exponentText = '0'] = String(Math.abs(number)).split('e');
  const [whole, fraction = ''] = mantissa.split('.');
  let digits = whole + fraction;
  let scale = fraction.length - Number(exponentText);
  if (scale < 0) {
    digits += '0'.repeat(-scale);
    scale = 0;
  }
  return { units: BigInt(digits), scale };
}

/**
 * `value` with exactly `decimals` decimals, rounded to the nearest such value
 * of the stored number; exactly halfway takes the larger (1.25 → "1.3").
 */
export function formatFixed(value, decimals) {
  const number = Number(value);
  if (!Number.isFinite(number)) return String(number);
  const negative = number < 0;
  let { units, scale } = decimalParts(number);
  if (scale > decimals) {
    const divisor = 10n ** BigInt(scale - decimals);
    const remainder = units % divisor;
    units /= divisor;
    // Halfway goes up for positive numbers and toward zero for negative ones:
    // in both cases the larger result.
    if (2n * remainder > divisor || (2n * remainder === divisor && !negative)) units += 1n;
  } else {
    units *= 10n ** BigInt(decimals - scale);
  }
  const digits = units.toString().padStart(decimals + 1, '0');
  const text = decimals > 0 ? `${digits.slice(0, -decimals)}.${digits.slice(-decimals)}` : digits;
  return negative && units !== 0n ? `-${text}` : text;
}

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
