// SPDX-License-Identifier: GPL-3.0-or-later
// Takes the panel's reference screenshots in Chromium and writes them to docs/:
// the window size 800 × 600, the same with the help overlay open, and 700 px
// wide (one column), and the whole page at the window's width. Run after building the document:
//
//   node document/build.mjs /tmp/x/index.html
//   VORNIX_DOCUMENT=/tmp/x/index.html node tests/browser/screenshots.mjs

import { mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './harness.js';

const docs = resolve(dirname(fileURLToPath(import.meta.url)), '../../docs');
mkdirSync(docs, { recursive: true });

const SHOTS = [
  ['panel-800x600.png', { width: 800, height: 600 }, false],
  ['panel-help-800x600.png', { width: 800, height: 600 }, true],
  ['panel-700x600.png', { width: 700, height: 600 }, false],
  ['panel-800-full.png', { width: 800, height: 600 }, false, true],
];

const session = await openBrowser();
try {
  for (const [file, viewport, help, fullPage = false] of SHOTS) {
    const page = await session.newPage({ viewport });
    if (help) {
      // Opened as the player does, then back to the top of the page.
      await page.click('#helpButton');
      await page.evaluate(() => window.scrollTo(0, 0));
    }
    // Let the dot draw a stretch of its trail.
    await page.waitForTimeout(3000);
    await page.screenshot({ path: resolve(docs, file), fullPage });
    console.log(resolve(docs, file));
    await page.context().close();
  }
} finally {
  await session.close();
}
