// SPDX-License-Identifier: GPL-3.0-or-later
// What keeping the buttons' accessible names in their own words costs while a
// label is rewritten at every display frame, in headless Chromium: layouts,
// style recalculations and script time over a run of frames that each rewrite
// the randomize button's label through the interval slider (as a drag or the
// looper's playback does), with the same words and with new words each frame.
// Each case runs with the names kept and with the subtree watch switched off
// (a MutationObserver that never reports), so the difference is the names'
// own cost. Prints figures; never fails on a time. The figures depend on the
// machine's load; compare rows of one run.
//
//   node document/build.mjs /tmp/x/index.html
//   VORNIX_DOCUMENT=/tmp/x/index.html node bench/accessible_names.mjs

import { openBrowser } from '../tests/browser/harness.js';

const FRAMES = 240;

function watchOff() {
  window.MutationObserver = class {
    observe() {}
    disconnect() {}
  };
}

/** Rewrites the label once per frame for `frames` frames; `changing` picks new words each frame. */
function rewriteEveryFrame({ frames, changing }) {
  const slider = document.getElementById('randomInterval');
  return new Promise((done) => {
    let left = frames;
    const step = () => {
      slider.value = changing && left % 2 ? '1' : '0.05';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      if (--left > 0) requestAnimationFrame(step);
      else requestAnimationFrame(() => done());
    };
    requestAnimationFrame(step);
  });
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map(({ name, value }) => [name, value]));
}

const session = await openBrowser();
try {
  console.log(`${FRAMES} frames, each rewriting the randomize label`);
  console.log('case                         names   layouts  style recalcs  script ms  aria-label writes');
  for (const changing of [false, true]) {
    for (const kept of [true, false]) {
      const page = await session.newPage(kept ? {} : { init: watchOff });
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      await page.evaluate(() => {
        const button = document.getElementById('randomizeToggle');
        window.labelWrites = 0;
        const set = button.setAttribute.bind(button);
        button.setAttribute = (name, value) => {
          if (name === 'aria-label') window.labelWrites += 1;
          set(name, value);
        };
      });
      const before = await metrics(cdp);
      await page.evaluate(rewriteEveryFrame, { frames: FRAMES, changing });
      const after = await metrics(cdp);
      const writes = await page.evaluate(() => window.labelWrites);
      const delta = (name) => after[name] - before[name];
      console.log(
        `${(changing ? 'new words each frame' : 'same words each frame').padEnd(28)} ${(kept ? 'kept' : 'off').padEnd(6)}`
        + ` ${String(delta('LayoutCount')).padStart(8)} ${String(delta('RecalcStyleCount')).padStart(14)}`
        + ` ${(delta('ScriptDuration') * 1000).toFixed(1).padStart(10)} ${String(writes).padStart(18)}`,
      );
      await page.context().close();
    }
  }
} finally {
  await session.close();
}
