// Display frames per second of the built page in headless Chromium (software
// rendering), with the full look and with parts of it switched off, to show
// what the glitch look costs. Prints figures; never fails on a time.
//
//   node document/build.mjs /tmp/x/index.html
//   VORNIX_DOCUMENT=/tmp/x/index.html node bench/panel-frames.mjs

import { openBrowser } from '../tests/browser/harness.js';

const VARIANTS = [
  ['full look', ''],
  ['no displacement filters', '.glitch-button{filter:none!important}'],
  ['no flicker animations', '.glitch-button,.bold-button-flicker,.control-panel{animation:none!important}'],
  ['no backdrop blur', '.control-panel{backdrop-filter:none!important}'],
];

const session = await openBrowser();
try {
  for (const [name, css] of VARIANTS) {
    const page = await session.newPage({ viewport: { width: 800, height: 600 } });
    if (css) await page.addStyleTag({ content: css });
    await page.waitForTimeout(500);
    const fps = await page.evaluate(() => new Promise((done) => {
      let frames = 0;
      const start = performance.now();
      const tick = () => {
        frames += 1;
        if (performance.now() - start < 2000) requestAnimationFrame(tick);
        else done(frames / ((performance.now() - start) / 1000));
      };
      requestAnimationFrame(tick);
    }));
    console.log(`${name.padEnd(26)} ${fps.toFixed(1)} frames/s`);
    await page.context().close();
  }
} finally {
  await session.close();
}
