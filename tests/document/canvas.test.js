// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnvironment } from './fake_env.js';
import { animateCanvas, createDot, drawFrame, frameIsDue, initCanvas, stepDot, washRect } from '../../document/ui/canvas.js';
import { state } from '../../document/state.js';

// A 2D context that records what is drawn, one entry per fill.
function recordingContext() {
  const fills = [];
  let path = null;
  return {
    fills,
    fillStyle: '',
    fillRect(x, y, w, h) { fills.push({ kind: 'rect', colour: this.fillStyle, x, y, w, h }); },
    beginPath() { path = null; },
    arc(x, y, r, start, end) { path = { x, y, r, start, end }; },
    fill() { fills.push({ kind: 'circle', colour: this.fillStyle, ...path }); },
  };
}

test('the dot starts at 150, 75, moves one pixel per axis and bounces without clamping', () => {
  const dot = createDot();
  assert.deepEqual([dot.x, dot.y, dot.vx, dot.vy, dot.trail.length], [150, 75, 1, 1, 0]);
  stepDot(dot, 800, 600);
  assert.deepEqual([dot.x, dot.y], [151, 76]);

  const cases = [
    // [name, dot before, surface, after the step: x, y, vx, vy]
    ['passes the right edge', { x: 800, y: 10, vx: 1, vy: 1 }, [800, 600], [801, 11, -1, 1]],
    ['stands on the right edge', { x: 799, y: 10, vx: 1, vy: 1 }, [800, 600], [800, 11, 1, 1]],
    ['passes the left edge', { x: 0, y: 10, vx: -1, vy: 1 }, [800, 600], [-1, 11, 1, 1]],
    ['passes the bottom edge', { x: 10, y: 600, vx: 1, vy: 1 }, [800, 600], [11, 601, 1, -1]],
    ['passes the top edge', { x: 10, y: 0, vx: 1, vy: -1 }, [800, 600], [11, -1, 1, 1]],
    ['passes a corner', { x: 800, y: 600, vx: 1, vy: 1 }, [800, 600], [801, 601, -1, -1]],
  ];
  for (const [name, before, [w, h], expected] of cases) {
    const moved = stepDot({ ...before, trail: [] }, w, h);
    assert.deepEqual([moved.x, moved.y, moved.vx, moved.vy], expected, name);
  }

  // Beyond an edge for one frame only: the next step comes back inside.
  const out = stepDot({ x: 800, y: 10, vx: 1, vy: 1, trail: [] }, 800, 600);
  stepDot(out, 800, 600);
  assert.equal(out.x, 800);
});

test('the trail keeps the newest three positions, oldest first', () => {
  const dot = createDot();
  for (let i = 0; i < 5; i += 1) stepDot(dot, 800, 600);
  assert.deepEqual(dot.trail, [{ x: 153, y: 78 }, { x: 154, y: 79 }, { x: 155, y: 80 }]);
});

test('a frame fades the surface, draws the head, then the trail at alphas 1, 0.8, 0.6 over it', () => {
  const ctx = recordingContext();
  const dot = createDot();
  for (let i = 0; i < 3; i += 1) stepDot(dot, 400, 300);
  drawFrame(ctx, 400, 300, dot);
  assert.deepEqual(
    ctx.fills.map((f) => [f.kind, f.colour, f.x, f.y, f.kind === 'rect' ? [f.w, f.h] : f.r]),
    [
      ['rect', 'rgba(0, 0, 0, 0.02)', 0, 0, [400, 300]],
      ['circle', 'hsl(300, 70%, 50%)', 153, 78, 2],
      ['circle', 'rgba(255, 100, 100, 1)', 151, 76, 1],
      ['circle', 'rgba(255, 100, 100, 0.8)', 152, 77, 1],
      ['circle', 'rgba(255, 100, 100, 0.6)', 153, 78, 1],
    ],
  );
  for (const circle of ctx.fills.slice(1)) assert.deepEqual([circle.start, circle.end], [0, 2 * Math.PI]);
});

test('the 33 ms gate: the start call and the first callback draw, then at most one frame per 33 ms', () => {
  const cases = [
    [32.9, 0, false],
    [33, 0, true],
    [100, undefined, true],
    [undefined, 50, true],
  ];
  for (const [timestamp, last, due] of cases) assert.equal(frameIsDue(timestamp, last), due, `${timestamp} after ${last}`);

  const env = fakeEnvironment();
  const ctx = recordingContext();
  const canvas = env.byId('visuals');
  Object.assign(canvas, { width: 800, height: 600, getContext: () => ctx });
  const drawn = () => ctx.fills.filter((f) => f.kind === 'rect').length;

  initCanvas();
  assert.equal(drawn(), 0, 'the start call only asks for a frame');
  assert.equal(env.pendingFrames, 1);
  env.frame(10);
  assert.equal(drawn(), 1, 'the first callback draws whatever its time');
  // A 60 Hz display from there on: every second callback draws.
  const drawsAt = [];
  for (let i = 1; i <= 8; i += 1) {
    const before = drawn();
    env.frame(10 + i * 16.7);
    if (drawn() > before) drawsAt.push(i);
    assert.equal(env.pendingFrames, 1, 'the loop always asks for the next frame');
  }
  assert.deepEqual(drawsAt, [2, 4, 6, 8]);
  assert.deepEqual([state.canvasDot.x, state.canvasDot.y], [155, 80]);
});

test('the animation keeps asking for frames when the canvas is missing', () => {
  const env = fakeEnvironment();
  env.byId('visuals').getContext = () => null;
  initCanvas();
  env.frame(40);
  assert.equal(env.pendingFrames, 1);
  assert.doesNotThrow(() => animateCanvas(100));
});

// A surface of 8-bit grey pixels on which the wash moves each pixel by a
// fixed, monotone step (as a canvas's rounding does) and a circle sets the
// pixels it covers: enough to show whether washing only around the dot's
// recent path leaves the same picture as washing everything.
function pixelSurface(width, height) {
  const pixels = new Uint8Array(width * height);
  let circle = null;
  return {
    pixels,
    fillStyle: '',
    fillRect(x, y, w, h) {
      for (let j = Math.max(0, y); j < Math.min(height, y + h); j += 1) {
        for (let i = Math.max(0, x); i < Math.min(width, x + w); i += 1) {
          const v = pixels[j * width + i];
          pixels[j * width + i] = v - Math.round(v * 0.02);
        }
      }
    },
    beginPath() { circle = null; },
    arc(x, y, r) { circle = { x, y, r }; },
    fill() {
      const level = /rgba\(255, 100, 100, ([\d.]+)\)/.exec(this.fillStyle);
      const value = level ? Math.round(255 * Number(level[1])) : 200;
      for (let j = Math.floor(circle.y - circle.r); j <= Math.ceil(circle.y + circle.r); j += 1) {
        for (let i = Math.floor(circle.x - circle.r); i <= Math.ceil(circle.x + circle.r); i += 1) {
          if (i >= 0 && j >= 0 && i < width && j < height && (i - circle.x) ** 2 + (j - circle.y) ** 2 <= circle.r ** 2) {
            pixels[j * width + i] = value;
          }
        }
      }
    },
  };
}

test('washing only around the recent path draws the picture a whole wash draws, across bounces', () => {
  const [width, height] = [400, 300];
  // Washes until the brightest pixel stops changing.
  let settle = 0;
  for (let v = 255; v - Math.round(v * 0.02) !== v; v -= Math.round(v * 0.02)) settle += 1;
  for (const start of [{ x: 200, y: 150, vx: 1, vy: 1 }, { x: 3, y: 297, vx: -1, vy: 1 }]) {
    const whole = pixelSurface(width, height);
    const partial = pixelSurface(width, height);
    const dots = [whole, partial].map(() => ({ ...start, trail: [] }));
    for (let drawn = 1; drawn <= 1500; drawn += 1) {
      const [a, b] = dots;
      stepDot(a, width, height);
      drawFrame(whole, width, height, a);
      const wash = washRect(b, width, height, drawn, settle);
      stepDot(b, width, height);
      drawFrame(partial, width, height, b, wash);
      if (drawn > settle) assert.ok(wash.w * wash.h < width * height, `frame ${drawn} washes everything`);
    }
    assert.deepEqual(partial.pixels, whole.pixels, `from ${JSON.stringify(start)}`);
  }
});
