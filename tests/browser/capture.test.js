// SPDX-License-Identifier: GPL-3.0-or-later
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { openBrowser } from './harness.js';
import { parseWav } from '../document/wav_reader.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

const text = (page, id) => page.locator(`#${id}`).textContent();

/** Clicks "Start Osc" and waits until the voice plays. */
async function startOsc(page) {
  await page.click('#oscToggle');
  await page.waitForFunction(() => document.getElementById('oscToggle').textContent === 'Stop Osc');
}

/** The dominant frequency of one channel, by a plain DFT scan over 1 Hz bins. */
function dominantFrequency(samples, rate, from = 50, to = 2000) {
  const n = Math.min(samples.length, rate / 2);
  let best = 0;
  let bestPower = -1;
  for (let f = from; f <= to; f += 1) {
    let re = 0;
    let im = 0;
    const w = (2 * Math.PI * f) / rate;
    for (let i = 0; i < n; i += 1) {
      re += samples[i] * Math.cos(w * i);
      im += samples[i] * Math.sin(w * i);
    }
    const power = re * re + im * im;
    if (power > bestPower) { bestPower = power; best = f; }
  }
  return best;
}

test('a take of about a second after Start Osc downloads a float WAV of that length', async () => {
  const page = await session.newPage();
  // No frequency sweep, so that the tone stands at the freq value.
  await page.$eval('#modDepth', (slider) => {
    slider.value = '0';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await startOsc(page);
  assert.equal(await text(page, 'recordToggle'), 'Start Recording');
  const clicked = Date.now();
  await page.click('#recordToggle');
  assert.equal(await text(page, 'recordToggle'), 'Stop Recording');
  assert.match(await text(page, 'recordStatus'), /^Recording\.\.\. \d+(\.\d)?s$/);
  await page.waitForFunction(
    () => /^Recording\.\.\. 1\.\ds$/.test(document.getElementById('recordStatus').textContent),
    null,
    { timeout: 5000 },
  );
  const started = Date.now();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#recordToggle')]);
  const ended = Date.now();
  assert.equal(await text(page, 'recordToggle'), 'Start Recording');
  assert.equal(await text(page, 'recordStatus'), 'Not recording');
  assert.match(download.suggestedFilename(), /^Quenmar_recording_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$/);
  const stamp = download.suggestedFilename().slice(18, -4).replace(/T(\d\d)-(\d\d)-(\d\d)-/, 'T$1:$2:$3.');
  // Stamped when the take stopped: between the click and the download, with a
  // second's slack for the clock's rounding, however long a loaded machine
  // takes to finish the file.
  const stopped = Date.parse(stamp);
  assert.ok(stopped >= started - 1000 && stopped <= ended + 1000, `stop time ${stamp}`);

  const wav = parseWav(new Uint8Array(await readFile(await download.path())));
  const rate = await page.evaluate(() => new AudioContext().sampleRate);
  assert.deepEqual(
    [wav.format, wav.channels, wav.sampleRate, wav.bits, wav.blockAlign],
    [3, 2, rate, 32, 8],
  );
  const seconds = wav.factFrames / rate;
  assert.equal(wav.factFrames * 8, wav.dataBytes);
  // At least the second the clock showed; at most the time from the start
  // click to the file (a loaded machine delivers clicks late).
  const longest = (ended - clicked) / 1000;
  assert.ok(seconds > 0.9 && seconds < longest, `a take of ${seconds} s (at most ${longest} s)`);
  // It holds the voice: the 440 Hz tone.
  const left = wav.samples.filter((_, i) => i % 2 === 0);
  const level = Math.sqrt(left.reduce((sum, v) => sum + v * v, 0) / left.length);
  assert.ok(level > 0.05, `level ${level}`);
  const peak = dominantFrequency(left.subarray(Math.floor(rate * 0.2)), rate);
  assert.ok(Math.abs(peak - 440) <= 3, `dominant frequency ${peak} Hz`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Start Recording before Start Osc shows the message and starts nothing', async () => {
  const page = await session.newPage();
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push([dialog.type(), dialog.message()]); dialog.dismiss(); });
  let downloads = 0;
  page.on('download', () => { downloads += 1; });
  await page.click('#recordToggle');
  assert.deepEqual(dialogs, [['alert', 'Start the oscillator first to record audio.']]);
  assert.equal(await text(page, 'recordToggle'), 'Start Recording');
  assert.equal(await text(page, 'recordStatus'), 'Not recording');
  // Nothing runs: a second click is refused the same way, and no file comes.
  await page.waitForTimeout(300);
  await page.click('#recordToggle');
  assert.equal(dialogs.length, 2);
  assert.equal(await text(page, 'recordStatus'), 'Not recording');
  assert.equal(downloads, 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a take while frozen holds the loop: a tenth of a second repeating exactly', async () => {
  const page = await session.newPage();
  await startOsc(page);
  await page.click('#freezeToggle');
  await page.waitForFunction(() => document.getElementById('freezeToggle').textContent === 'Unfreeze');
  await page.click('#recordToggle');
  await page.waitForTimeout(700);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#recordToggle')]);
  const wav = parseWav(new Uint8Array(await readFile(await download.path())));
  const period = Math.floor(wav.sampleRate / 10);
  const left = wav.samples.filter((_, i) => i % 2 === 0);
  assert.ok(left.length > 3 * period, `${left.length} frames`);
  let level = 0;
  let drift = 0;
  for (let i = 0; i + period < left.length; i += 1) {
    level = Math.max(level, Math.abs(left[i]));
    drift = Math.max(drift, Math.abs(left[i + period] - left[i]));
  }
  assert.ok(level > 0.1, `level ${level}`);
  assert.ok(drift < 1e-4, `the take differs from itself one loop later by ${drift}`);
  await page.click('#freezeToggle');
  assert.equal(await text(page, 'freezeToggle'), 'Freeze Effect');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a take runs on across Stop Osc and Start Osc: sound, silence, sound again, all in one file', async () => {
  const page = await session.newPage();
  await startOsc(page);
  await page.click('#recordToggle');
  await page.waitForTimeout(600);
  await page.click('#oscToggle');
  assert.equal(await text(page, 'oscToggle'), 'Start Osc');
  assert.equal(await text(page, 'recordToggle'), 'Stop Recording');
  await page.waitForTimeout(600);
  await startOsc(page);
  await page.waitForTimeout(600);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#recordToggle')]);
  const wav = parseWav(new Uint8Array(await readFile(await download.path())));
  const rate = wav.sampleRate;
  const left = wav.samples.filter((_, i) => i % 2 === 0);
  assert.ok(left.length / rate > 1.5, `a take of ${left.length / rate} s`);
  // Loudness of each 100 ms: loud, then a quiet stretch, then loud again.
  const windows = [];
  for (let at = 0; at + rate / 10 <= left.length; at += rate / 10) {
    const part = left.subarray(at, at + rate / 10);
    windows.push(Math.sqrt(part.reduce((sum, v) => sum + v * v, 0) / part.length));
  }
  const loud = windows.map((level) => level > 0.05);
  const firstQuiet = loud.indexOf(false);
  const lastQuiet = loud.lastIndexOf(false);
  assert.ok(firstQuiet > 0, `sound before the stop: ${windows.map((w) => w.toFixed(2))}`);
  assert.ok(lastQuiet < loud.length - 1, `sound after the new start: ${windows.map((w) => w.toFixed(2))}`);
  assert.ok(loud.slice(firstQuiet, lastQuiet + 1).every((l) => !l), 'one quiet stretch between');
  assert.ok(lastQuiet - firstQuiet >= 3, 'the quiet stretch is the time between stop and start');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
