// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the built document in Debian's Chromium, as a user meets it.
//
// The document is served from 127.0.0.1 (a secure context, as the host's own
// scheme is) by a small server that answers every path with it. Tests inject
// fakes before the page's script runs with `init` (a function evaluated in the
// page, see Playwright's addInitScript).

import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const documentPath = process.env.VORNIX_DOCUMENT ?? resolve(root, 'build/document/index.html');

const CHROMIUM_FLAGS = [
  '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic',
  '--autoplay-policy=no-user-gesture-required',
];

/** Starts the browser and the document server; call `close()` when done. */
export async function openBrowser() {
  const html = readFileSync(documentPath);
  const server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });

  return {
    browser,
    url,
    /**
     * A fresh page with the document loaded and its start sequence run.
     * Options: viewport {width, height}; init (function) and initArg, run in
     * the page before any of its scripts.
     */
    async newPage({ viewport = { width: 800, height: 600 }, init, initArg } = {}) {
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (error) => page.errors.push(error));
      page.on('console', (message) => {
        if (message.type() === 'error') page.errors.push(new Error(message.text()));
      });
      if (init) await page.addInitScript(init, initArg);
      await page.goto(url, { waitUntil: 'load' });
      return page;
    },
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}
