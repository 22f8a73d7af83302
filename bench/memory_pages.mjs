// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the pages the memory benchmark loads in a bare web view: the built
// document with only parts of its start sequence, and bare pages holding one
// audio part each. Each page of the ladder adds one part to the one before.
//
//   node bench/memory_pages.mjs <built index.html> <output directory>

import { build } from 'esbuild';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const documentDir = resolve(here, '..', 'document');
const [built, out] = process.argv.slice(2);
const page = readFileSync(built, 'utf8');
const scriptStart = page.lastIndexOf('<script>');
const scriptEnd = page.indexOf('</script>', scriptStart);
if (scriptStart < 0 || scriptEnd < 0) throw new Error(`${built} holds no inline script`);

async function bundle(source) {
  const result = await build({
    stdin: { contents: source, resolveDir: documentDir, loader: 'js' },
    bundle: true, format: 'iife', target: 'es2022', minify: true, write: false, logLevel: 'warning',
  });
  return result.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
}

const imports = `
import { platform } from './platform.js';
import { state, initState } from './state.js';
import { initAudio } from './engine/voice.js';
import { initCanvas } from './ui/canvas.js';
`;
// The start sequence up to a step; a step runs everything before it too.
const steps = {
  canvas: 'initState(); initCanvas();',
  context: 'platform.audioContext = platform.createAudioContext();',
  // The voice graph with its curve and impulse caches, but no capture tap:
  // a tap that failed already leaves attachRecorder nothing to do.
  voice: "state.recorder = { ctx: platform.audioContext, node: null, failure: new Error('none'), pendingOutputs: [] }; initAudio();",
  capture: 'state.recorder = null; initAudio();',
};

mkdirSync(out, { recursive: true });
const write = (name, html) => writeFileSync(join(out, `${name}.html`), html);
const withScript = (script) => page.slice(0, scriptStart) + `<script>${script}</script>` + page.slice(scriptEnd + 9);

// The instrument's page without any script: the panel and its look; then the
// same without its animations and transitions, without its filters, and the
// bare markup without any style.
write('look', withScript(''));
const extraStyle = (css) => withScript('').replace('</head>', `<style>${css}</style></head>`);
write('look-still', extraStyle('*, *::before, *::after { animation: none !important; transition: none !important; }'));
write('look-unfiltered', extraStyle('*, *::before, *::after { filter: none !important; backdrop-filter: none !important; }'));
write('markup', withScript('').replace(/<style>[\s\S]*?<\/style>/g, ''));
let sequence = '';
for (const [name, code] of Object.entries(steps)) {
  sequence += `${code}\n`;
  write(name, withScript(await bundle(`${imports}\nwindow.addEventListener('load', () => {\n${sequence}}, { once: true });`)));
}
write('full', page);

// Bare pages: one audio part each, nothing else.
const bare = (body) => `<!doctype html><html><body><script>${body}</script></body></html>`;
write('bare-context', bare('window.ctx = new AudioContext();'));
write('bare-convolver', bare(`window.ctx = new AudioContext();
const impulse = ctx.createBuffer(2, Math.floor(ctx.sampleRate * 2), ctx.sampleRate);
for (let c = 0; c < 2; c++) { const d = impulse.getChannelData(c); for (let i = 0; i < d.length; i++) d[i] = (2 * Math.random() - 1) * Math.exp(-i / d.length * 8); }
window.reverb = ctx.createConvolver(); reverb.buffer = impulse; reverb.connect(ctx.destination);`));
write('bare-worklet', bare(`window.ctx = new AudioContext();
const url = URL.createObjectURL(new Blob(['registerProcessor("tap", class extends AudioWorkletProcessor { process() { return true; } });'], { type: 'text/javascript' }));
ctx.audioWorklet.addModule(url).then(() => { window.tap = new AudioWorkletNode(ctx, 'tap'); tap.connect(ctx.destination); });`));
