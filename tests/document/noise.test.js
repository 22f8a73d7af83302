// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fractalNoiseByte, latticeFor, nextRandom, noisePixels, noisePixelsInSlices, noiseRect, MARGIN, ROWS_PER_SLICE,
} from '../../document/ui/noise.js';

test('the generator is the minimal standard one, and seed 0 starts it from 1', () => {
  const values = [];
  for (let s = 1, k = 0; k < 3; k += 1) values.push((s = nextRandom(s)));
  assert.deepEqual(values, [16807, 282475249, 1622650073]);
  // 10000 steps from 1: the published check value of this generator.
  let s = 1;
  for (let k = 0; k < 10000; k += 1) s = nextRandom(s);
  assert.equal(s, 1043618065);

  const { selector, gradient } = latticeFor(0);
  assert.deepEqual(latticeFor(1).selector, selector);
  // The selector is a permutation of 0..255, repeated past 256.
  assert.deepEqual([...selector.slice(0, 256)].sort((a, b) => a - b), Array.from({ length: 256 }, (_, i) => i));
  assert.deepEqual([...selector.slice(256, 258)], [...selector.slice(0, 2)]);
  for (const g of gradient) {
    for (let i = 0; i < 258; i += 1) assert.ok(Math.abs(Math.hypot(g[2 * i], g[2 * i + 1]) - 1) < 1e-12);
  }
  // The first gradient: the first two draws from 1, mapped to [-1, 1) and normalised.
  const raw = [(16807 % 512) - 256, (282475249 % 512) - 256].map((v) => v / 256);
  const length = Math.hypot(...raw);
  raw.forEach((v, j) => assert.ok(Math.abs(gradient[0][j] - v / length) < 1e-12));
});

test('fractal noise: mid-grey on lattice points, the values the window showed, a period of 2560 pixels', () => {
  const lattice = latticeFor(0);
  const cases = [
    // [x, y, red, green]: lattice points (every 10 pixels) give noise 0;
    // the others pin what the web view's own turbulence drew there.
    [0, 0, 127, 127],
    [400, 900, 127, 127],
    [37, 11, 158, 105],
    [-20, -5, 133, 103],
    [123.5, 77, 141, 79],
  ];
  for (const [x, y, red, green] of cases) {
    assert.deepEqual([fractalNoiseByte(lattice, 0, x, y), fractalNoiseByte(lattice, 1, x, y)], [red, green], `at ${x}, ${y}`);
  }
  assert.equal(fractalNoiseByte(lattice, 0, 37 + 2560, 11 - 2560), 158);
});

test('the noise image samples each pixel one pixel past its corner, with full alpha', () => {
  const lattice = latticeFor(0);
  const pixels = noisePixels(3, 2, -1, -1, lattice);
  // Pixel (1, 1) of an image whose corner is at (-1, -1) covers user-space
  // (0, 0), sampled at (1, 1).
  const at = (1 * 3 + 1) * 4;
  assert.deepEqual(
    [...pixels.slice(at, at + 4)],
    [fractalNoiseByte(lattice, 0, 1, 1), fractalNoiseByte(lattice, 1, 1, 1), 0, 255],
  );
  assert.ok(pixels.filter((_, i) => i % 4 === 3).every((a) => a === 255));
  assert.deepEqual(noiseRect(800, 1500), { x: -MARGIN, y: -MARGIN, width: 800 + 2 * MARGIN, height: 1500 + 2 * MARGIN });
});

test('the image computed a slice of rows per task is the image computed at once', async () => {
  const [width, height] = [40, 2 * ROWS_PER_SLICE + 5];
  const sliced = await new Promise((resolve) => noisePixelsInSlices(width, height, -64, -64, resolve));
  assert.deepEqual(sliced, noisePixels(width, height, -64, -64));
});
