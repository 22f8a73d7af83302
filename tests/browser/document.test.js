// SPDX-License-Identifier: GPL-3.0-or-later
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openBrowser, documentPath } from './harness.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

test('the built document loads nothing from the network', () => {
  const html = readFileSync(documentPath, 'utf8');
  assert.doesNotMatch(html, /<script[^>]+src=/i);
  assert.doesNotMatch(html, /<link[^>]+stylesheet/i);
  assert.doesNotMatch(html, /@import\s+url\(/i);
});

test('the page loads with its title and without errors', async () => {
  const page = await session.newPage();
  assert.equal(await page.title(), 'Vornix');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
