// SPDX-License-Identifier: GPL-3.0-or-later
// Exact decimal arithmetic for parameter writes and the readouts.
//
// A decimal is { units: BigInt, scale: n } meaning units / 10^scale. A write
// to a parameter moves its decimal text to the step grid, and readouts round
// decimal text, so both work on exact decimals rather than on binary floating
// point: 1.15 is exactly halfway between 1.1 and 1.2, where Number#toFixed
// sees a binary value just below it.

// Magnitudes past 10^±40 are far outside every slider range and finer than
// every step; `parseDecimal` lets them stand in for anything larger or
// smaller, so that a text like "1e999999999" cannot make the arithmetic run away.
const MAGNITUDE_LIMIT = 40;

/**
 * The decimal a number text means ("-12.5e3", ".5", "7."), with magnitudes
 * limited to 10^±40. The text must be a valid number.
 */
export function parseDecimal(text) {
  const match = /^(-?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(text);
  const [, sign, whole, fraction = '', exponentText = '0'] = match;
  const exponent = Number(exponentText);
  const significant = (whole + fraction).replace(/^0+/, '');
  if (significant === '') return { units: 0n, scale: 0 };
  // The value lies below 10^order and at or above 10^(order − 1).
  const order = significant.length - fraction.length + exponent;
  if (order > MAGNITUDE_LIMIT) {
    return { units: (sign === '-' ? -1n : 1n) * 10n ** BigInt(MAGNITUDE_LIMIT), scale: 0 };
  }
  if (order < -MAGNITUDE_LIMIT) return { units: sign === '-' ? -1n : 1n, scale: MAGNITUDE_LIMIT };
  let units = BigInt((whole || '0') + fraction);
  let scale = fraction.length - exponent;
  if (scale < 0) {
    units *= 10n ** BigInt(-scale);
    scale = 0;
  }
  return { units: sign === '-' ? -units : units, scale };
}

/** The exact decimal of a finite number's magnitude, from its shortest text. */
function magnitudeOf(number) {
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

/** The units of `decimal` counted at `scale` (not below its own). */
export function atScale(decimal, scale) {
  return decimal.units * 10n ** BigInt(scale - decimal.scale);
}

/** The shortest text of units / 10^scale: no trailing zeros, no "-0". */
export function decimalText(units, scale) {
  const negative = units < 0n;
  const digits = (negative ? -units : units).toString().padStart(scale + 1, '0');
  let text = scale > 0 ? `${digits.slice(0, -scale)}.${digits.slice(-scale)}` : digits;
  if (scale > 0) text = text.replace(/\.?0+$/, '');
  return negative && text !== '0' ? `-${text}` : text;
}

/**
 * `value` with exactly `decimals` decimals, rounded to the nearest such value
 * of the stored number; exactly halfway takes the larger (1.25 → "1.3").
 */
export function formatFixed(value, decimals) {
  const number = Number(value);
  if (!Number.isFinite(number)) return String(number);
  const negative = number < 0;
  const { units: exact, scale } = magnitudeOf(number);
  let units = exact;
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
