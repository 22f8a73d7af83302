// SPDX-License-Identifier: GPL-3.0-or-later
// A radix-2 complex FFT for the reverb's long tail, which is convolved block
// by block in the frequency domain: on the main thread to transform the
// impulse, in the audio worklet to transform the input and the result.
//
// `defineFft` must stay self-contained (no references outside its own body):
// its source text is also what the worklet scope evaluates.

export function defineFft() {
  const tables = new Map();

  /** Bit-reversal order and twiddle factors for `n` points, computed once per size. */
  function tablesFor(n) {
    let table = tables.get(n);
    if (table) return table;
    const bits = Math.round(Math.log2(n));
    const reversed = new Uint32Array(n);
    for (let i = 0; i < n; i++) {
      let r = 0;
      for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
      reversed[i] = r;
    }
    const cos = new Float64Array(n / 2);
    const sin = new Float64Array(n / 2);
    for (let k = 0; k < n / 2; k++) {
      cos[k] = Math.cos((2 * Math.PI * k) / n);
      sin[k] = Math.sin((2 * Math.PI * k) / n);
    }
    table = { reversed, cos, sin };
    tables.set(n, table);
    return table;
  }

  /**
   * Transforms (re, im) in place: X[k] = Σ x[n]·e^(∓2πikn/N), the minus sign
   * forward, the plus sign for `inverse` (which does not divide by N). N, the
   * arrays' length, is a power of two.
   */
  function fft(re, im, inverse) {
    const n = re.length;
    const { reversed, cos, sin } = tablesFor(n);
    for (let i = 0; i < n; i++) {
      const j = reversed[i];
      if (i < j) {
        const r = re[i];
        re[i] = re[j];
        re[j] = r;
        const m = im[i];
        im[i] = im[j];
        im[j] = m;
      }
    }
    const sign = inverse ? 1 : -1;
    for (let size = 2; size <= n; size <<= 1) {
      const half = size >> 1;
      const step = n / size;
      for (let start = 0; start < n; start += size) {
        for (let k = 0, t = 0; k < half; k++, t += step) {
          const wr = cos[t];
          const wi = sign * sin[t];
          const a = start + k;
          const b = a + half;
          const tr = re[b] * wr - im[b] * wi;
          const ti = re[b] * wi + im[b] * wr;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
  }

  return { fft };
}
