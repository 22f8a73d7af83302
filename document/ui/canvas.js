// The background canvas and its bouncing dot.
//
// A small magenta dot drifts over the window one pixel per axis per drawn
// frame, bounces off the edges and leaves a three-position trail; each drawn
// frame washes the surface with 2% black, so old positions fade into a
// streak. Drawing is gated to one frame per 33 ms whatever the display rate.

import { platform } from '../platform.js';
import { state } from '../state.js';

/** Least time between two drawn frames, in milliseconds. */
export const FRAME_GATE_MS = 33;
/** Positions kept in the trail. */
export const TRAIL_LENGTH = 3;

const FADE_COLOUR = 'rgba(0, 0, 0, 0.02)';
const HEAD_COLOUR = 'hsl(300, 70%, 50%)';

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

function fillCircle(ctx, x, y, radius, colour) {
  ctx.fillStyle = colour;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fill();
}

/** Draws one frame: the fade, the head, then the trail over it. */
export function drawFrame(ctx, width, height, dot) {
  ctx.fillStyle = FADE_COLOUR;
  ctx.fillRect(0, 0, width, height);
  fillCircle(ctx, dot.x, dot.y, 2, HEAD_COLOUR);
  dot.trail.forEach((point, index) => {
    fillCircle(ctx, point.x, point.y, 1, `rgba(255, 100, 100, ${trailAlpha(index)})`);
  });
}

/** The frame callback; `timestamp` is on the document clock, in ms. */
export function animateCanvas(timestamp) {
  if (!frameIsDue(timestamp, state.lastCanvasUpdate)) {
    platform.requestFrame(animateCanvas);
    return;
  }
  state.lastCanvasUpdate = timestamp;
  const canvas = platform.byId('visuals');
  const ctx = canvas?.getContext('2d');
  if (ctx) {
    stepDot(state.canvasDot, canvas.width, canvas.height);
    drawFrame(ctx, canvas.width, canvas.height, state.canvasDot);
  }
  platform.requestFrame(animateCanvas);
}

/**
 * Starts the background animation, last in the start sequence: sizes the
 * drawing surface once to the window's inner size and draws the first frame
 * at once.
 */
export function initCanvas() {
  const canvas = platform.byId('visuals');
  const view = canvas?.ownerDocument?.defaultView;
  if (canvas && view) {
    canvas.width = view.innerWidth;
    canvas.height = view.innerHeight;
  }
  animateCanvas();
}
