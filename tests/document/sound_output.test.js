// SPDX-License-Identifier: GPL-3.0-or-later
// The sound output going away and coming back, as the host tells the page:
// the status line's notice, a dead context that is never resumed or closed,
// and the voice moving to a fresh context at the sliders.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { offlineContext, pageContext, render } from './offline_render.js';
import { fakeEnvironment } from './fake_env.js';
import { platform, setPlatform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import { writeParam } from '../../document/engine/param_model.js';
import { initAudio } from '../../document/engine/voice.js';
import { registerVoiceSwitches } from '../../document/ui/voice_switches.js';
import { soundOutputChanged } from '../../document/control/sound_output.js';

const RATE = 44100;
const settle = () => new Promise((done) => setImmediate(done));

/**
 * An offline context as the page sees it, counting its resumes (which settle
 * as a running context's do) and failing any close: the tests' dead context
 * must never be closed.
 */
function counted(seconds) {
  const ctx = offlineContext(2, Math.round(seconds * RATE), RATE);
  const calls = { resume: 0, close: 0 };
  const seen = pageContext(ctx, { time: null }, {
    resume: () => { calls.resume += 1; return Promise.resolve(); },
    close: () => { calls.close += 1; return new Promise(() => {}); },
  });
  return { ctx, seen, calls };
}

function page() {
  const env = fakeEnvironment();
  const first = counted(0.01);
  const fresh = [];
  platform.audioContext = first.seen;
  setPlatform({
    createAudioContext: () => {
      fresh.push(counted(0.5));
      return fresh.at(-1).seen;
    },
  });
  registerVoiceSwitches();
  initAudio();
  return { env, first, fresh, notice: () => env.byId('soundStatus').textContent };
}

async function clickOsc(env) {
  env.byId('oscToggle').click();
  await settle();
}

/** Zero crossings per second of the first channel, halved: a plain tone's frequency. */
function toneHz(samples) {
  let crossings = 0;
  for (let i = 1; i < samples.length; i++) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings += 1;
  return crossings / 2 / (samples.length / RATE);
}

test('a lost server: the notice shows, the dead context is never resumed, and a server back moves the playing voice to a fresh context', async () => {
  const { env, first, fresh, notice } = page();
  writeParam('modDepth', 0);
  await clickOsc(env);
  assert.equal(first.calls.resume, 1);
  assert.equal(notice(), '');

  soundOutputChanged({ output: 'lost', reason: 'the sound server went away' });
  assert.equal(notice(), ' | No sound output (the sound server went away)');
  // Stop and start go through without waiting on the dead context.
  await clickOsc(env);
  await clickOsc(env);
  assert.equal(state.isOscPlaying, true);
  assert.equal(env.byId('oscToggle').textContent, 'Stop Osc');
  assert.equal(first.calls.resume, 1, 'the dead context is not resumed');
  writeParam('freq', 330);

  soundOutputChanged({ output: 'back', reason: '' });
  await settle();
  assert.equal(notice(), '');
  assert.equal(fresh.length, 1);
  assert.equal(platform.audioContext, fresh[0].seen);
  assert.equal(fresh[0].calls.resume, 1);
  assert.equal(first.calls.close, 0, 'closing the dead context would wait for it for good');
  assert.equal(state.isOscPlaying, true);
  const samples = (await render(fresh[0].ctx)).getChannelData(0).subarray(RATE / 10);
  assert.ok(Math.abs(toneHz(samples) - 330) < 5, `the fresh context plays ${toneHz(samples)} Hz`);

  // A start after that resumes the fresh context as usual.
  await clickOsc(env);
  soundOutputChanged({ output: 'back', reason: '' });
  assert.equal(fresh.length, 1, 'a server that answers all along changes nothing');
});

test('no server from the start: starts still resume, and a server that comes moves a stopped voice without starting it', async () => {
  const { env, first, fresh, notice } = page();
  soundOutputChanged({ output: 'missing', reason: 'the sound server is not running' });
  assert.equal(notice(), ' | No sound output (the sound server is not running)');
  // (Where the web view plays through another output, a start may still be heard.)
  await clickOsc(env);
  assert.equal(first.calls.resume, 1);
  await clickOsc(env);

  soundOutputChanged({ output: 'back', reason: '' });
  await settle();
  assert.equal(notice(), '');
  assert.equal(fresh.length, 1);
  assert.equal(state.isOscPlaying, false);
  assert.equal(fresh[0].calls.resume, 0, 'a stopped voice waits for the next start');
  await clickOsc(env);
  assert.equal(fresh[0].calls.resume, 1);
  assert.equal(state.isOscPlaying, true);
});
