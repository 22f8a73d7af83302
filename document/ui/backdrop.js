// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's frosted glass: through the control panel the background canvas
// shows blurred by 8px.
//
// Behind the panel there is only the page's gradient and the background
// canvas at 60%. The gradient is smooth, so blurring leaves it as it is, and
// blurring the canvas over it gives the blurred canvas over it. So the dot is
// drawn on a surface of its own, and the canvas in the window shows that
// surface as it is around the panel and blurred where the panel's border box
// stands. Only the part of the surface a frame changed (widened by the blur's
// reach) is shown again, so a frame hands the compositor a small changed area
// instead of a whole panel to blur; when the panel moves over the window
// (scrolling, layout) the canvas is shown again whole.
//
// The blurred picture is kept at a quarter of the surface's resolution (an
// 8px blur holds no finer detail): averages of 4 × 4 pixels, blurred, and
// drawn scaled up with linear interpolation.

import { platform } from '../platform.js';

/** Standard deviation of the panel's blur, in canvas pixels. */
export const BLUR_PX = 8;
/** Surface pixels per side of one pixel of the blurred picture. */
export const SCALE = 4;

// Averaging SCALE × SCALE blocks and the linear interpolation when scaling
// up blur too; the Gaussian supplies the rest of the 8px.
const LOW_SIGMA = Math.sqrt(BLUR_PX ** 2 - (SCALE ** 2 - 1) / 12 - SCALE ** 2 / 6) / SCALE;
/** How far, in blurred pixels, the Gaussian reaches. */
export const REACH = Math.ceil(3 * LOW_SIGMA);
const KERNEL = (() => {
  const weights = Array.from({ length: 2 * REACH + 1 }, (_, i) => Math.exp(-((i - REACH) ** 2) / (2 * LOW_SIGMA ** 2)));
  const sum = weights.reduce((a, b) => a + b, 0);
  return Float32Array.from(weights, (w) => w / sum);
})();

/** Per canvas in the window: its surface, the blurred picture and the panel. */
const shown = new WeakMap();

/**
 * Averages `data` (RGBA rows of `width` pixels, as read from a canvas) over
 * blocks of SCALE × SCALE pixels into `out` (premultiplied RGBA, `outWidth`
 * blocks a row) from block (`bx`, `by`) on; blocks cut by the edge of what
 * was read average the pixels they hold.
 */
export function averageBlocks(data, width, height, out, outWidth, bx, by) {
  const blocksX = Math.ceil(width / SCALE);
  const blocksY = Math.ceil(height / SCALE);
  for (let j = 0; j < blocksY; j += 1) {
    const yEnd = Math.min(height, (j + 1) * SCALE);
    for (let i = 0; i < blocksX; i += 1) {
      const xEnd = Math.min(width, (i + 1) * SCALE);
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      let n = 0;
      for (let y = j * SCALE; y < yEnd; y += 1) {
        let p = (y * width + i * SCALE) * 4;
        for (let x = i * SCALE; x < xEnd; x += 1, p += 4) {
          const alpha = data[p + 3];
          r += data[p] * alpha;
          g += data[p + 1] * alpha;
          b += data[p + 2] * alpha;
          a += alpha;
          n += 1;
        }
      }
      const o = ((by + j) * outWidth + bx + i) * 4;
      out[o] = r / (255 * n);
      out[o + 1] = g / (255 * n);
      out[o + 2] = b / (255 * n);
      out[o + 3] = a / n;
    }
  }
}

/**
 * Blurs the premultiplied picture `source` (`width` × `height` pixels) with
 * the Gaussian, edges held, within `box` (x, y, w, h) and writes the result
 * there into `out` (laid out as `source`).
 */
export function blurInto(source, width, height, box, out) {
  const taps = KERNEL.length;
  const columns = Int32Array.from({ length: box.w + taps - 1 }, (_, i) => Math.min(width - 1, Math.max(0, box.x + i - REACH)) * 4);
  const rows = box.h + taps - 1;
  const across = new Float32Array(box.w * rows * 4);
  for (let j = 0; j < rows; j += 1) {
    const line = Math.min(height - 1, Math.max(0, box.y + j - REACH)) * width * 4;
    for (let i = 0; i < box.w; i += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (let k = 0; k < taps; k += 1) {
        const p = line + columns[i + k];
        const w = KERNEL[k];
        r += source[p] * w;
        g += source[p + 1] * w;
        b += source[p + 2] * w;
        a += source[p + 3] * w;
      }
      const o = (j * box.w + i) * 4;
      across[o] = r;
      across[o + 1] = g;
      across[o + 2] = b;
      across[o + 3] = a;
    }
  }
  const stride = box.w * 4;
  for (let j = 0; j < box.h; j += 1) {
    for (let i = 0; i < box.w; i += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      let p = j * stride + i * 4;
      for (let k = 0; k < taps; k += 1, p += stride) {
        const w = KERNEL[k];
        r += across[p] * w;
        g += across[p + 1] * w;
        b += across[p + 2] * w;
        a += across[p + 3] * w;
      }
      const o = ((box.y + j) * width + box.x + i) * 4;
      out[o] = r;
      out[o + 1] = g;
      out[o + 2] = b;
      out[o + 3] = a;
    }
  }
}

/** The pixels of `box` in the premultiplied picture `source` as canvas RGBA (not premultiplied). */
export function toCanvasPixels(source, width, box, out) {
  for (let j = 0; j < box.h; j += 1) {
    for (let i = 0; i < box.w; i += 1) {
      const p = ((box.y + j) * width + box.x + i) * 4;
      const o = (j * box.w + i) * 4;
      const a = source[p + 3];
      const scale = a > 0 ? 255 / a : 0;
      out[o] = source[p] * scale;
      out[o + 1] = source[p + 1] * scale;
      out[o + 2] = source[p + 2] * scale;
      out[o + 3] = a;
    }
  }
}

function panelPath(ctx, panel) {
  const { left, top, right, bottom } = panel;
  const r = Math.max(0, Math.min(panel.radius, (right - left) / 2, (bottom - top) / 2));
  ctx.beginPath();
  ctx.moveTo(left + r, top);
  ctx.arcTo(right, top, right, bottom, r);
  ctx.arcTo(right, bottom, left, bottom, r);
  ctx.arcTo(left, bottom, left, top, r);
  ctx.arcTo(left, top, right, top, r);
  ctx.closePath();
}

/**
 * Shows `area` (canvas pixels: x, y, w, h) of the surface in the window's
 * canvas: as it is, and blurred inside the panel's border box.
 */
function showArea(state, area) {
  const { ctx, surface, blurred, panel } = state;
  const x = Math.max(0, Math.floor(area.x));
  const y = Math.max(0, Math.floor(area.y));
  const w = Math.min(surface.width, Math.ceil(area.x + area.w)) - x;
  const h = Math.min(surface.height, Math.ceil(area.y + area.h)) - y;
  if (w <= 0 || h <= 0) return;
  // Cleared and drawn over rather than copied: the canvas marks a copy as a
  // change of the whole surface.
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.clip();
  ctx.clearRect(x, y, w, h);
  ctx.drawImage(surface, x, y, w, h, x, y, w, h);
  if (panel && panel.left < x + w && panel.right > x && panel.top < y + h && panel.bottom > y) {
    panelPath(ctx, panel);
    ctx.clip();
    ctx.clearRect(x, y, w, h);
    ctx.imageSmoothingEnabled = true;
    const sx = x / SCALE;
    const sy = y / SCALE;
    ctx.drawImage(blurred, sx, sy, w / SCALE, h / SCALE, x, y, w, h);
  }
  ctx.restore();
}

/** Whether two placements of the panel on the canvas (or null for none) are the same. */
function samePlace(a, b) {
  if (!a || !b) return a === b;
  return a.left === b.left && a.right === b.right && a.top === b.top && a.bottom === b.bottom && a.radius === b.radius;
}

/**
 * Finds where the panel's border box stands on the canvas; returns whether
 * that changed.
 */
function measurePanel(state) {
  const { canvas } = state;
  const view = canvas.ownerDocument.defaultView;
  const element = platform.byId('controlPanel');
  const box = canvas.getBoundingClientRect();
  let panel = null;
  if (element && box.width > 0 && box.height > 0) {
    const rect = element.getBoundingClientRect();
    const sx = canvas.width / box.width;
    const sy = canvas.height / box.height;
    panel = {
      left: (rect.left - box.left) * sx,
      right: (rect.right - box.left) * sx,
      top: (rect.top - box.top) * sy,
      bottom: (rect.bottom - box.top) * sy,
      radius: (parseFloat(view.getComputedStyle(element).borderTopLeftRadius) || 0) * sx,
    };
  }
  const moved = !samePlace(panel, state.panel);
  state.panel = panel;
  return moved;
}

/**
 * Follows the panel over the window (scrolling, layout): where it moved, the
 * whole canvas is shown again, blurred in its new place. What the canvas
 * shows depends only on the surface, its blurred picture and the panel's
 * place, so a panel that stayed where it was leaves the canvas as it is.
 */
function placePanel(state) {
  if (measurePanel(state)) showArea(state, { x: 0, y: 0, w: state.canvas.width, h: state.canvas.height });
}

/**
 * Sets the window's canvas `canvas` (already sized) up to show a surface of
 * its size, blurred behind the panel, and keeps the panel's place as the page
 * scrolls or its layout changes. Returns the surface's 2D context to draw on,
 * or null where that cannot be done (no document to make a surface in, no way
 * to read pixels back); then the canvas is drawn on directly and shows the
 * background unblurred.
 */
export function initBackdrop(canvas) {
  const document = canvas.ownerDocument;
  const view = document?.defaultView;
  const ctx = canvas.getContext('2d');
  if (!view || !ctx || typeof document.createElement !== 'function') return null;
  const surface = document.createElement('canvas');
  surface.width = canvas.width;
  surface.height = canvas.height;
  const surfaceCtx = surface.getContext('2d', { willReadFrequently: true });
  if (!surfaceCtx || typeof surfaceCtx.getImageData !== 'function') return null;
  const blurred = document.createElement('canvas');
  blurred.width = Math.ceil(canvas.width / SCALE);
  blurred.height = Math.ceil(canvas.height / SCALE);
  const blurredCtx = blurred.getContext('2d');
  if (!blurredCtx) return null;
  const cells = blurred.width * blurred.height * 4;
  const state = {
    canvas,
    ctx,
    surface,
    surfaceCtx,
    blurred,
    blurredCtx,
    blocks: new Float32Array(cells),
    picture: new Float32Array(cells),
    panel: null,
  };
  shown.set(canvas, state);
  // The canvas has just been sized, which empties it, and the surface is
  // empty: there is nothing to show yet. The first frame shows the whole
  // surface, blurred where the panel stands.
  measurePanel(state);
  const place = () => placePanel(state);
  view.addEventListener('scroll', place, { passive: true });
  view.addEventListener('resize', place);
  if (typeof view.ResizeObserver === 'function') {
    const observer = new view.ResizeObserver(place);
    const panel = platform.byId('controlPanel');
    if (panel) observer.observe(panel);
    observer.observe(document.body);
  }
  return surfaceCtx;
}

/**
 * Shows the window's canvas again after its surface changed within `rect`
 * (canvas pixels: x, y, w, h): the blurred picture is brought up to date
 * around the change and the changed part, widened by the blur's reach, is
 * shown.
 */
export function showFrame(canvas, rect) {
  const state = shown.get(canvas);
  if (!state || rect.w <= 0 || rect.h <= 0) return;
  const { surface, blurred } = state;
  const x0 = Math.max(0, Math.floor(rect.x / SCALE));
  const y0 = Math.max(0, Math.floor(rect.y / SCALE));
  const x1 = Math.min(blurred.width, Math.ceil((rect.x + rect.w) / SCALE));
  const y1 = Math.min(blurred.height, Math.ceil((rect.y + rect.h) / SCALE));
  if (x1 <= x0 || y1 <= y0) return;
  const readW = Math.min(surface.width, x1 * SCALE) - x0 * SCALE;
  const readH = Math.min(surface.height, y1 * SCALE) - y0 * SCALE;
  const read = state.surfaceCtx.getImageData(x0 * SCALE, y0 * SCALE, readW, readH);
  averageBlocks(read.data, readW, readH, state.blocks, blurred.width, x0, y0);
  const bx = Math.max(0, x0 - REACH);
  const by = Math.max(0, y0 - REACH);
  const box = { x: bx, y: by, w: Math.min(blurred.width, x1 + REACH) - bx, h: Math.min(blurred.height, y1 + REACH) - by };
  blurInto(state.blocks, blurred.width, blurred.height, box, state.picture);
  const image = state.blurredCtx.createImageData(box.w, box.h);
  toCanvasPixels(state.picture, blurred.width, box, image.data);
  state.blurredCtx.putImageData(image, box.x, box.y);
  // One blurred pixel more on each side: scaling up interpolates from it.
  showArea(state, { x: (box.x - 1) * SCALE, y: (box.y - 1) * SCALE, w: (box.w + 2) * SCALE, h: (box.h + 2) * SCALE });
}
