// SPDX-License-Identifier: GPL-3.0-or-later
// How much the look moves, in the page: the desktop's reduced-motion setting
// followed, the host's choices taken, every style animation held at its first
// keyframe and the canvas drawing no frames while calm, and both moving again.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

/** Counts the frames the page asks for, before any of its scripts runs. */
function countFrames() {
  const request = window.requestAnimationFrame.bind(window);
  window.framesAsked = 0;
  window.requestAnimationFrame = (callback) => {
    window.framesAsked += 1;
    return request(callback);
  };
}

async function pageWith(reducedMotion) {
  const context = await session.browser.newContext({ viewport: { width: 800, height: 600 }, reducedMotion });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  await page.addInitScript(countFrames);
  await page.goto(session.url, { waitUntil: 'load' });
  return page;
}

/** Sends the host's word ({ op: 'look', name, text }) and returns the page's reply. */
function tellPage(page, name, word = {}) {
  return page.evaluate(async ([choice, text]) => {
    const request = { op: 'look', name: choice, text };
    window.dispatchEvent(new CustomEvent('vornix-settings-request', { detail: request }));
    return request.reply;
  }, [name, JSON.stringify(word)]);
}

/** What moves: the animations' states and times, the frames asked for over `ms`, the first keyframe's colours. */
function look(page, ms = 300) {
  return page.evaluate(async (wait) => {
    const before = window.framesAsked;
    await new Promise((done) => setTimeout(done, wait));
    const animations = document.getAnimations();
    const heading = document.querySelector('h1.glitch-button');
    const panel = document.getElementById('controlPanel');
    return {
      calm: document.documentElement.classList.contains('calm'),
      animations: animations.length,
      running: animations.filter((a) => a.playState === 'running').length,
      atStart: animations.filter((a) => a.currentTime === 0).length,
      frames: window.framesAsked - before,
      border: getComputedStyle(heading).borderTopColor,
      before: getComputedStyle(heading, '::before').opacity,
      after: getComputedStyle(heading, '::after').opacity,
      glowAfter: getComputedStyle(panel.querySelector('.panel-glow'), '::after').opacity,
    };
  }, ms);
}

function assertCalm(seen) {
  assert.equal(seen.calm, true);
  assert.ok(seen.animations > 20, `only ${seen.animations} animations`);
  assert.equal(seen.running, 0, 'animations run in the calm look');
  assert.equal(seen.atStart, seen.animations, 'animations stand away from their first keyframe');
  assert.equal(seen.frames, 0, 'frames are asked for in the calm look');
  // The first keyframe: the cyan border and glow shown, the violet ones not.
  assert.equal(seen.border, 'rgb(0, 255, 204)');
  assert.deepEqual([seen.before, seen.after, seen.glowAfter], ['1', '0', '0']);
}

function assertFull(seen) {
  assert.equal(seen.calm, false);
  assert.equal(seen.running, seen.animations, 'animations stand still in the full look');
  // (Headless Chromium gives frames sparingly.)
  assert.ok(seen.frames > 0, 'no frame asked for in the full look');
}

test('a desktop asking for reduced motion starts calm and is followed; the host choices override it', async () => {
  const page = await pageWith('reduce');
  assertCalm(await look(page));
  assert.deepEqual(await tellPage(page, ''), { text: 'desktop' });

  // The host's word on the desktop changes the look while following it.
  assert.deepEqual(await tellPage(page, '', { desktop: 'no-preference' }), { text: 'full' });
  assertFull(await look(page, 2000));
  assert.deepEqual(await tellPage(page, '', { desktop: 'reduce' }), { text: 'desktop' });
  assertCalm(await look(page));

  // Full holds on a calm desktop, and Calm on any.
  assert.deepEqual(await tellPage(page, 'full'), { text: 'full' });
  assertFull(await look(page, 2000));
  assert.deepEqual(await tellPage(page, 'calm', { desktop: 'no-preference' }), { text: 'calm' });
  assertCalm(await look(page));
  assert.deepEqual(await tellPage(page, 'sparkly'), { error: 'Unknown animation “sparkly”.' });
  assert.deepEqual(page.errors, []);
});

test('the full look moves, calm stops it at once in its first keyframe, and full starts it again', async () => {
  const page = await pageWith('no-preference');
  assertFull(await look(page, 2000));
  assert.deepEqual(await tellPage(page, ''), { text: 'full' });
  assert.deepEqual(await tellPage(page, 'calm'), { text: 'calm' });
  assertCalm(await look(page));
  // A style animation that starts while calm (the help overlay's) stands still too.
  await page.click('#helpButton');
  assertCalm(await look(page));
  await page.click('#closeHelp');
  assert.deepEqual(await tellPage(page, 'full'), { text: 'full' });
  assertFull(await look(page, 2000));
  // Nobody sees the page (a covered window): nothing moves, and it goes on from where it stood.
  await tellPage(page, '', { unseen: 'yes' });
  const unseen = await look(page);
  assert.equal(unseen.running, 0);
  assert.equal(unseen.frames, 0);
  await tellPage(page, '', { unseen: 'no' });
  assertFull(await look(page, 2000));
  assert.deepEqual(page.errors, []);
});
