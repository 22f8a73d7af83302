// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the instrument's single document: bundles the ES modules into one
// inline script, generates the utility classes the markup uses, inlines them
// with the page's own style sheet, writes the slider blocks from the
// parameter table (ui/slider_markup.js), and writes one self-contained
// index.html.
//
//   node document/build.mjs [output-path]     (default build/document/index.html)

import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fillSliderMarkup } from './ui/slider_markup.js';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const output = resolve(process.argv[2] ?? join(root, 'build/document/index.html'));

async function bundleScript() {
  const result = await build({
    entryPoints: [join(here, 'main.js')],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    minify: true,
    legalComments: 'none',
    write: false,
    logLevel: 'warning',
  });
  // A literal "</script" inside the bundle would end the inline element early.
  return result.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
}

function utilityClasses() {
  const work = mkdtempSync(join(tmpdir(), 'vornix-css-'));
  try {
    const out = join(work, 'utilities.css');
    execFileSync(
      process.execPath,
      [join(root, 'node_modules/@tailwindcss/cli/dist/index.mjs'), '-i', join(here, 'ui/tailwind.css'), '-o', out, '--minify'],
      { cwd: root, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    return readFileSync(out, 'utf8');
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const template = fillSliderMarkup(readFileSync(join(here, 'index.html'), 'utf8'));
const style = `${utilityClasses()}\n${readFileSync(join(here, 'ui/style.css'), 'utf8')}`;
const script = await bundleScript();
for (const marker of ['<!--VORNIX:STYLE-->', '<!--VORNIX:SCRIPT-->']) {
  if (!template.includes(marker)) throw new Error(`index.html lacks the marker ${marker}`);
}
const html = template
  .replace('<!--VORNIX:STYLE-->', () => `<style>${style}</style>`)
  .replace('<!--VORNIX:SCRIPT-->', () => `<script>${script}</script>`);
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, html);
