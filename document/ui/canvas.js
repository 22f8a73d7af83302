// SPDX-License-Identifier: GPL-3.0-or-later
// The background canvas and its bouncing dot.
//
// A small magenta dot drifts over the window one pixel per axis per drawn
// frame, bounces off the edges and leaves a three-position trail; each drawn
// frame washes the surface with 2% black, so old positions fade into a
// streak. Drawing is gated to one frame per 33 ms whatever the display rate.
//
// The wash changes a pixel only for a limited number of frames: the surface
// holds whole steps, and once a wash no longer moves a pixel no later wash
// does. So after the empty surface has darkened, a frame washes only the
// part around the dot's recent path, where pixels still change; the picture
// is the one a wash of the whole surface gives, and a frame hands the
// compositor a small changed area instead of the whole window.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { initBackdrop, showFrame } from './backdrop.js';

/** Least time between two drawn frames, in milliseconds. */
export const FRAME_GATE_MS = 33;
/** Positions kept in the trail. */
export const TRAIL_LENGTH = 3;
/**
 * Most washes a pixel can take before it stops changing: each wash moves a
 * channel of 8 bits monotonically by a whole step or not at all, and once it
 * stays put it stays put for good.
 */
export const SETTLE_FRAMES_MAX = 255;

const FADE_COLOUR = 'rgba(0, 0, 0, 0.02)';
const HEAD_COLOUR = 'hsl(300, 70%, 50%)';
/** How far the circles drawn at a position reach (radius 2 and the smoothed edge). */
const DRAWN_REACH = 4;

/** Per dot: drawn frames so far and washes until a pixel settles. */
const washes = new WeakMap();
/** Per canvas in the window: the 2D context the frames are drawn with. */
const surfaces = new WeakMap();

/**
 * A fresh dot: at the centre of a default 300 × 150 surface, that is 150 px
 * from the left and 75 px from the top, moving down and right.
 */
export function createDot() {
  return { x: 150, y: 75, vx: 1, vy: 1, trail: [] };
}

/**
 * Whether a frame at `timestamp` draws, given the time of the last drawn one.
 * A call without a usable time (the start call) always draws, and so does the
 * first callback after it.
 */
export function frameIsDue(timestamp, lastUpdate) {
  if (!Number.isFinite(timestamp) || !Number.isFinite(lastUpdate)) return true;
  return timestamp - lastUpdate >= FRAME_GATE_MS;
}

/**
 * Moves the dot one step on a surface of `width` × `height`: move, then turn
 * back on an axis whose edge was passed (the position is not clamped, so it
 * may stand one pixel beyond an edge for one frame), then append the new
 * position to the trail, keeping the newest three.
 */
export function stepDot(dot, width, height) {
  dot.x += dot.vx;
  dot.y += dot.vy;
  if (dot.x < 0 || dot.x > width) dot.vx = -dot.vx;
  if (dot.y < 0 || dot.y > height) dot.vy = -dot.vy;
  dot.trail.push({ x: dot.x, y: dot.y });
  if (dot.trail.length > TRAIL_LENGTH) dot.trail.shift();
  return dot;
}

/** Opacity of the trail circle at `index`, oldest first: 1, 0.8, 0.6. */
export function trailAlpha(index) {
  return 1 - index / 5;
}

/**
 * The box around the dot's position and its positions `steps` drawn frames
 * back, found by running its motion backwards: a step that ended beyond an
 * edge was the one that turned it.
 */
function recentBox(dot, width, height, steps) {
  let { x, y, vx, vy } = dot;
  const box = { left: x, right: x, top: y, bottom: y };
  for (let i = 0; i < steps; i += 1) {
    if (x < 0 || x > width) vx = -vx;
    if (y < 0 || y > height) vy = -vy;
    x -= vx;
    y -= vy;
    box.left = Math.min(box.left, x);
    box.right = Math.max(box.right, x);
    box.top = Math.min(box.top, y);
    box.bottom = Math.max(box.bottom, y);
  }
  return box;
}

/**
 * The part of the surface the wash of the `drawn`-th frame can still change,
 * for a dot not yet moved in that frame, when a pixel settles after `settle`
 * washes. Until `settle` frames are drawn that is the whole surface (the
 * empty surface darkens everywhere); after that, only pixels drawn on in the
 * last `settle` frames change, and they lie around the dot's recent path.
 */
export function washRect(dot, width, height, drawn, settle) {
  if (drawn <= settle) return { x: 0, y: 0, w: width, h: height };
  const box = recentBox(dot, width, height, settle);
  const x = Math.max(0, Math.floor(box.left) - DRAWN_REACH);
  const y = Math.max(0, Math.floor(box.top) - DRAWN_REACH);
  const right = Math.min(width, Math.ceil(box.right) + DRAWN_REACH);
  const bottom = Math.min(height, Math.ceil(box.bottom) + DRAWN_REACH);
  return { x, y, w: Math.max(0, right - x), h: Math.max(0, bottom - y) };
}

/**
 * Counts, on the surface itself, the washes after which a pixel no longer
 * changes: an empty pixel (the start of the surface, darkening) and a white
 * one (every channel at its top, fading) are washed until neither changes,
 * then cleared again. Without a way to read pixels back, the bound holds.
 */
export function measureSettleFrames(ctx) {
  if (typeof ctx.getImageData !== 'function') return SETTLE_FRAMES_MAX;
  ctx.fillStyle = '#fff';
  ctx.fillRect(1, 0, 1, 1);
  let before = ctx.getImageData(0, 0, 2, 1).data.join();
  let washed = 0;
  while (washed < SETTLE_FRAMES_MAX) {
    ctx.fillStyle = FADE_COLOUR;
    ctx.fillRect(0, 0, 2, 1);
    const after = ctx.getImageData(0, 0, 2, 1).data.join();
    if (after === before) break;
    before = after;
    washed += 1;
  }
  ctx.clearRect(0, 0, 2, 1);
  return washed;
}

function fillCircle(ctx, x, y, radius, colour) {
  ctx.fillStyle = colour;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fill();
}

/**
 * Draws one frame: the fade, the head, then the trail over it. `wash` is the
 * part of the surface the fade covers (the whole surface unless given).
 */
export function drawFrame(ctx, width, height, dot, wash = { x: 0, y: 0, w: width, h: height }) {
  ctx.fillStyle = FADE_COLOUR;
  ctx.fillRect(wash.x, wash.y, wash.w, wash.h);
  fillCircle(ctx, dot.x, dot.y, 2, HEAD_COLOUR);
  dot.trail.forEach((point, index) => {
    fillCircle(ctx, point.x, point.y, 1, `rgba(255, 100, 100, ${trailAlpha(index)})`);
  });
}

/** Asks for the next frame, unless one is asked for already or the canvas stands still. */
function requestCanvasFrame() {
  if (state.canvasFramePending || state.isCanvasStill) return;
  state.canvasFramePending = true;
  platform.requestFrame(animateCanvas);
}

/**
 * Holds the canvas still (no frame is asked for or drawn; it keeps showing
 * what it last drew) or lets it move again from where the dot stood.
 */
export function stillCanvas(still) {
  state.isCanvasStill = still;
  // The frame asked for at start draws whatever the look: a calm page shows
  // the dot still rather than an empty canvas.
  if (!still && state.canvasStarted) requestCanvasFrame();
}

/** The frame callback; `timestamp` is on the document clock, in ms. */
export function animateCanvas(timestamp) {
  state.canvasFramePending = false;
  const first = !Number.isFinite(state.lastCanvasUpdate);
  if (state.isCanvasStill && !first) return;
  if (!frameIsDue(timestamp, state.lastCanvasUpdate)) {
    requestCanvasFrame();
    return;
  }
  state.lastCanvasUpdate = timestamp;
  const canvas = platform.byId('visuals');
  const ctx = canvas && (surfaces.get(canvas) ?? canvas.getContext('2d'));
  if (ctx) {
    const dot = state.canvasDot;
    const record = washes.get(dot) ?? { drawn: 0, settle: SETTLE_FRAMES_MAX };
    washes.set(dot, record);
    record.drawn += 1;
    // The wash covers the positions before this frame's step; the new one
    // is a pixel away, well inside the reach around them.
    const wash = washRect(dot, canvas.width, canvas.height, record.drawn, record.settle);
    stepDot(dot, canvas.width, canvas.height);
    drawFrame(ctx, canvas.width, canvas.height, dot, wash);
    showFrame(canvas, wash);
  }
  requestCanvasFrame();
}

/**
 * Starts the background animation, last in the start sequence: sizes the
 * drawing surface once to the window's inner size, sets up how it is shown
 * (blurred behind the panel), learns how many washes its pixels take to
 * settle, and asks for the first frame. That frame is drawn in the page's
 * first rendering update, the one that paints it, rather than in the start
 * sequence: its whole-surface wash and blur are the costliest drawing there
 * is, and the load event does not wait for them.
 */
export function initCanvas() {
  const canvas = platform.byId('visuals');
  const view = canvas?.ownerDocument?.defaultView;
  if (canvas && view) {
    canvas.width = view.innerWidth;
    canvas.height = view.innerHeight;
  }
  const shown = canvas?.getContext?.('2d');
  if (shown) {
    const ctx = initBackdrop(canvas) ?? shown;
    surfaces.set(canvas, ctx);
    washes.set(state.canvasDot, { drawn: 0, settle: measureSettleFrames(ctx) });
  }
  // The first callback draws whatever its time (and whatever the look).
  state.lastCanvasUpdate = null;
  state.canvasStarted = true;
  state.canvasFramePending = true;
  platform.requestFrame(animateCanvas);
}
