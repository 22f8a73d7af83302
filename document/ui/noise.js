// SPDX-License-Identifier: GPL-3.0-or-later
// The noise the glitch filters displace by, computed once instead of on
// every repaint.
//
// The filters in index.html start out with feTurbulence (fractal noise, seed
// 0, one octave, base frequency 0.1). Without accelerated compositing the web
// view runs a filter again whenever the flickering element under it is
// repainted, and evaluating the noise per pixel is a large part of that cost,
// although the noise never changes. So the same noise is computed here,
// with the turbulence function of SVG filters, into an image that an feImage
// places where the turbulence was, in the filters' user space (whose origin
// the web view puts at the document's origin). The displacement reads only the red and green
// channels, unpremultiplied; the image carries them with full alpha, so they
// reach the displacement exactly, and the displacement reads them in sRGB, the
// space an image arrives in, so no conversion touches them.

import { platform } from '../platform.js';

const B_SIZE = 0x100;
const B_MASK = 0xff;
const PERLIN_N = 0x1000;
const RAND_M = 2147483647;
const RAND_A = 16807;
const RAND_Q = 127773;
const RAND_R = 2836;

/** The turbulence's base frequency and seed, as the filters set them. */
export const BASE_FREQUENCY = 0.1;
export const SEED = 0;
/**
 * Where the web view samples the noise for the pixel whose top-left corner is
 * at user-space (x, y): at (x + SAMPLE_OFFSET, y + SAMPLE_OFFSET).
 */
export const SAMPLE_OFFSET = 1;
/** How far past the document's edges the noise image reaches. */
export const MARGIN = 64;

/** The generator's next value (Park and Miller's minimal standard). */
export function nextRandom(seed) {
  const result = RAND_A * (seed % RAND_Q) - RAND_R * Math.trunc(seed / RAND_Q);
  return result <= 0 ? result + RAND_M : result;
}

/**
 * The lattice permutation and the unit gradients of the four colour channels
 * for `seed`, drawn from the generator in the turbulence function's order.
 */
export function latticeFor(seed) {
  let s = seed <= 0 ? -(seed % (RAND_M - 1)) + 1 : seed;
  if (s > RAND_M - 1) s = RAND_M - 1;
  const selector = new Int32Array(B_SIZE + B_SIZE + 2);
  const gradient = Array.from({ length: 4 }, () => new Float64Array((B_SIZE + B_SIZE + 2) * 2));
  for (let k = 0; k < 4; k += 1) {
    const g = gradient[k];
    for (let i = 0; i < B_SIZE; i += 1) {
      selector[i] = i;
      for (let j = 0; j < 2; j += 1) {
        s = nextRandom(s);
        g[i * 2 + j] = ((s % (B_SIZE + B_SIZE)) - B_SIZE) / B_SIZE;
      }
      const length = Math.sqrt(g[i * 2] ** 2 + g[i * 2 + 1] ** 2);
      g[i * 2] /= length;
      g[i * 2 + 1] /= length;
    }
  }
  for (let i = B_SIZE - 1; i > 0; i -= 1) {
    s = nextRandom(s);
    const j = s % B_SIZE;
    const k = selector[i];
    selector[i] = selector[j];
    selector[j] = k;
  }
  for (let i = 0; i < B_SIZE + 2; i += 1) {
    selector[B_SIZE + i] = selector[i];
    for (let k = 0; k < 4; k += 1) {
      gradient[k][(B_SIZE + i) * 2] = gradient[k][i * 2];
      gradient[k][(B_SIZE + i) * 2 + 1] = gradient[k][i * 2 + 1];
    }
  }
  return { selector, gradient };
}

const sCurve = (t) => t * t * (3 - 2 * t);
const lerp = (t, a, b) => a + t * (b - a);

/** Gradient noise of `channel` at lattice coordinates (vx, vy), without stitching. */
export function noise2(lattice, channel, vx, vy) {
  const { selector, gradient } = lattice;
  const g = gradient[channel];
  let t = vx + PERLIN_N;
  const bx0 = Math.trunc(t) & B_MASK;
  const bx1 = (bx0 + 1) & B_MASK;
  const rx0 = t - Math.trunc(t);
  const rx1 = rx0 - 1;
  t = vy + PERLIN_N;
  const by0 = Math.trunc(t) & B_MASK;
  const by1 = (by0 + 1) & B_MASK;
  const ry0 = t - Math.trunc(t);
  const ry1 = ry0 - 1;
  const i = selector[bx0];
  const j = selector[bx1];
  const b00 = selector[i + by0];
  const b10 = selector[j + by0];
  const b01 = selector[i + by1];
  const b11 = selector[j + by1];
  const sx = sCurve(rx0);
  const sy = sCurve(ry0);
  const a = lerp(sx, rx0 * g[b00 * 2] + ry0 * g[b00 * 2 + 1], rx1 * g[b10 * 2] + ry0 * g[b10 * 2 + 1]);
  const b = lerp(sx, rx0 * g[b01 * 2] + ry1 * g[b01 * 2 + 1], rx1 * g[b11 * 2] + ry1 * g[b11 * 2 + 1]);
  return lerp(sy, a, b);
}

/**
 * One-octave fractal noise of `channel` at user-space point (x, y), as the
 * filter's 8-bit channel value: (noise + 1) / 2 of full scale, truncated.
 */
export function fractalNoiseByte(lattice, channel, x, y, baseFrequency = BASE_FREQUENCY) {
  const value = (noise2(lattice, channel, x * baseFrequency, y * baseFrequency) + 1) / 2;
  return Math.min(255, Math.max(0, Math.trunc(value * 255)));
}

/**
 * RGBA pixels of the noise image: `width` × `height` pixels whose top-left
 * pixel covers user-space (originX, originY); red and green are the noise's
 * first two channels, blue 0 and alpha full.
 */
export function noisePixels(width, height, originX, originY, lattice = latticeFor(SEED)) {
  const pixels = new Uint8ClampedArray(width * height * 4);
  fillRows(pixels, width, originX, originY, 0, height, lattice);
  return pixels;
}

/** Fills rows [from, to) of the noise image `pixels` (see noisePixels). */
function fillRows(pixels, width, originX, originY, from, to, lattice) {
  for (let row = from; row < to; row += 1) {
    const y = originY + row + SAMPLE_OFFSET;
    for (let column = 0; column < width; column += 1) {
      const x = originX + column + SAMPLE_OFFSET;
      const at = (row * width + column) * 4;
      pixels[at] = fractalNoiseByte(lattice, 0, x, y);
      pixels[at + 1] = fractalNoiseByte(lattice, 1, x, y);
      pixels[at + 3] = 255;
    }
  }
}

/** Rows of the noise image one task computes: about 10 ms at 800 pixels a row. */
export const ROWS_PER_SLICE = 32;

/**
 * Computes the noise image like noisePixels, ROWS_PER_SLICE rows per task so
 * that the page stays responsive (a whole window's image takes a few hundred
 * milliseconds), and hands the pixels to `done`.
 */
export function noisePixelsInSlices(width, height, originX, originY, done, lattice = latticeFor(SEED)) {
  const pixels = new Uint8ClampedArray(width * height * 4);
  let row = 0;
  const slice = () => {
    const end = Math.min(height, row + ROWS_PER_SLICE);
    fillRows(pixels, width, originX, originY, row, end, lattice);
    row = end;
    if (row < height) platform.setTimeout(slice, 0);
    else done(pixels);
  };
  slice();
}

/**
 * The user-space rectangle the noise image covers: the whole document and
 * MARGIN pixels around it. The web view places a filter's user space at the
 * document's origin, so the noise an element is displaced by is the part of
 * this one picture under its filter region (-10% to 120% of its border box);
 * where the image left part of a filter region uncovered, the web view would
 * draw the element not at all.
 */
export function noiseRect(documentWidth, documentHeight) {
  return { x: -MARGIN, y: -MARGIN, width: documentWidth + 2 * MARGIN, height: documentHeight + 2 * MARGIN };
}

const covered = new WeakMap();

/**
 * Gives every glitch filter in `doc` the precomputed noise in place of its
 * feTurbulence, and computes it again, larger, whenever the document grows
 * past what it covers.
 */
export function installNoise(doc = document) {
  // With accelerated compositing the flicker crossfades layers whose filters
  // ran once; there the turbulence costs nothing per frame, while an image
  // the size of the document would be drawn into each layer's filter.
  if (doc.defaultView.matchMedia('(-webkit-transform-3d)').matches) return;
  const filters = [...doc.querySelectorAll('filter')].filter((f) => f.querySelector('feTurbulence'));
  if (filters.length === 0) return;
  const ns = 'http://www.w3.org/2000/svg';
  const images = filters.map((filter) => {
    const turbulence = filter.querySelector('feTurbulence');
    const image = doc.createElementNS(ns, 'feImage');
    image.setAttribute('preserveAspectRatio', 'none');
    image.setAttribute('result', turbulence.getAttribute('result'));
    return { filter, turbulence, image };
  });
  let computing = false;
  let again = false;
  let installed = false;
  // The turbulence stays until the first image is whole: where an image
  // left part of a filter region uncovered, the element would not be drawn.
  const install = () => {
    installed = true;
    for (const { filter, turbulence, image } of images) {
      filter.replaceChild(image, turbulence);
      filter.querySelector('feDisplacementMap').setAttribute('color-interpolation-filters', 'sRGB');
    }
  };
  const cover = () => {
    if (computing) {
      again = true;
      return;
    }
    const root = doc.documentElement;
    const have = covered.get(doc);
    if (have && root.scrollWidth + MARGIN <= have.x + have.width && root.scrollHeight + MARGIN <= have.y + have.height) return;
    const rect = noiseRect(root.scrollWidth, root.scrollHeight);
    computing = true;
    noisePixelsInSlices(rect.width, rect.height, rect.x, rect.y, (pixels) => {
      const canvas = doc.createElement('canvas');
      canvas.width = rect.width;
      canvas.height = rect.height;
      canvas.getContext('2d').putImageData(new ImageData(pixels, rect.width, rect.height), 0, 0);
      const url = canvas.toDataURL('image/png');
      // The canvas was only the way to the picture's encoding: a zero size
      // gives its pixel store back now rather than when the script engine
      // next collects the element.
      canvas.width = 0;
      canvas.height = 0;
      for (const { image } of images) {
        for (const [name, value] of Object.entries(rect)) image.setAttribute(name, String(value));
        image.setAttribute('href', url);
      }
      covered.set(doc, rect);
      if (!installed) install();
      computing = false;
      if (again) {
        again = false;
        cover();
      }
    });
  };
  cover();
  let pending = 0;
  doc.defaultView.addEventListener('resize', () => {
    platform.clearTimeout(pending);
    pending = platform.setTimeout(cover, 250);
  });
}
