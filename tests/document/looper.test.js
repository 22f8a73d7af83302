// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeParam } from '../../document/engine/param_model.js';
import { fakeEnvironment } from './fake_env.js';
import { state } from '../../document/state.js';
import { registerLooperHandlers } from '../../document/modulation/looper.js';
import { registerRandomizerHandlers } from '../../document/modulation/randomizer.js';
import { registerPanelHandlers } from '../../document/ui/panel.js';

const SOUND = ['freq', 'modDepth', 'lfoRate', 'lfoAmp', 'filterCutoff', 'distortion', 'reverbFeedback', 'reverbSize'];

/**
 * A fresh document with the panel's, the looper's and the randomizer's handlers. No voice
 * graph is built: `updateParams` still refreshes `manualValues` from the sliders.
 */
function page() {
  const env = fakeEnvironment();
  env.byId('attractorSelect').value = 'lorenz';
  registerPanelHandlers();
  registerLooperHandlers();
  registerRandomizerHandlers();
  env.sliders = () => Object.fromEntries(SOUND.map((id) => [id, Number(env.byId(id).value)]));
  env.set = (values) => { for (const [id, v] of Object.entries(values)) writeParam(id, v); };
  env.press = (id) => env.byId(id).click();
  env.messages = () => env.logs.map((entry) => entry[0]);
  return env;
}

/** Records one snapshot per entry of `values` (applied just before each 50 ms tick), then stops. */
function recordSnapshots(env, values) {
  env.press('recordTogglePlayback');
  for (const v of values) {
    env.set(v);
    env.advance(50);
  }
  env.press('stopToggle');
  assert.equal(state.playbackBuffer.length, values.length);
}

test('a recording takes a snapshot every 50 ms, at most 20 a second, with its length read once', () => {
  for (const [seconds, snapshots] of [['1', 20], ['2.5', 50], ['4', 80]]) {
    const env = page();
    writeParam('recordDuration', seconds);
    env.now = 1234.5;
    env.press('recordTogglePlayback');
    env.advance(49);
    assert.equal(state.playbackBuffer.length, 0, 'nothing at the press');
    writeParam('recordDuration', '1.5'); // does not change a running recording
    writeParam('freq', '1000');
    env.advance(Number(seconds) * 1000 + 100);
    assert.equal(state.playbackBuffer.length, snapshots, `${seconds} s`);
    assert.equal(state.isRecordingPlayback, false);
    assert.equal(state.playbackBuffer[0].freq, 1000);
    assert.deepEqual(Object.keys(state.playbackBuffer[0]), state.recordedParams);
    const logs = env.logs;
    assert.deepEqual(logs[0], ['Starting recording playback']);
    assert.equal(logs[1][0], 'Recorded snapshot:');
    assert.deepEqual(logs[1][1], state.playbackBuffer[0]);
    assert.deepEqual(logs.at(-1), ['Recording complete, buffer length:', snapshots]);
    assert.equal(logs.length, snapshots + 2);
    env.advance(1000);
    assert.equal(env.logs.length, snapshots + 2, 'the timer was cancelled');
  }
});

test('■ within 50 ms of ● leaves the buffer empty, ▶ then does nothing, and a new ● runs one timer only', () => {
  const env = page();
  env.press('recordTogglePlayback');
  env.advance(30);
  env.press('stopToggle');
  env.advance(200);
  assert.deepEqual(state.playbackBuffer, []);
  env.press('playToggle');
  assert.equal(state.isPlayingBack, false);
  assert.equal(env.pendingFrames, 0);
  assert.ok(!env.messages().includes('Starting playback with buffer length:'));

  // ● ■ ● inside one snapshot period: the first recording's timer must not add to the second.
  env.press('recordTogglePlayback');
  env.advance(20);
  env.press('stopToggle');
  env.advance(10);
  env.press('recordTogglePlayback');
  env.advance(1100);
  assert.equal(state.playbackBuffer.length, 20);
});

test('▶ while recording or playing, and ● while recording, do nothing', () => {
  const env = page();
  recordSnapshots(env, [{ freq: 300 }, { freq: 500 }]);
  env.press('recordTogglePlayback');
  env.advance(120);
  const during = state.playbackBuffer.length;
  env.press('recordTogglePlayback');
  assert.equal(state.playbackBuffer.length, during, '● while recording keeps the buffer');
  env.press('playToggle');
  assert.equal(state.isPlayingBack, false, '▶ while recording');
  env.advance(1000);
  env.press('playToggle');
  assert.equal(env.pendingFrames, 1);
  const starts = env.messages().filter((m) => m === 'Starting playback with buffer length:').length;
  env.press('playToggle');
  assert.equal(env.pendingFrames, 1, '▶ while playing');
  assert.equal(env.messages().filter((m) => m === 'Starting playback with buffer length:').length, starts);
});

test('one snapshot plays constant; two glide from the first to the second and back in each cycle', () => {
  const one = page();
  recordSnapshots(one, [{ freq: 777, lfoAmp: 1.23, reverbSize: 3.3 }]);
  one.set({ freq: 100, lfoAmp: 0, reverbSize: 1 });
  one.now = 5000;
  one.press('playToggle');
  for (const at of [5000, 5017, 5500, 6000, 6999, 7400]) {
    one.frame(at);
    assert.deepEqual(one.sliders(), { ...one.sliders(), freq: 777, lfoAmp: 1.23, reverbSize: 3.3 }, `at ${at}`);
  }

  const two = page();
  recordSnapshots(two, [{ freq: 440, lfoAmp: 0.5 }, { freq: 640, lfoAmp: 1.5 }]);
  two.now = 10000;
  two.press('playToggle'); // cycle of 1 s: first snapshot at 0, second at 0.5 s
  assert.deepEqual(two.logs.at(-1), ['Starting playback with buffer length:', 2]);
  const cases = [
    [10000, 440, 0.5], [10125, 469, 0.65], [10250, 540, 1], [10500, 640, 1.5],
    [10750, 540, 1], [10875, 469, 0.65], [11000, 440, 0.5], [11250, 540, 1],
  ];
  for (const [at, freq, lfoAmp] of cases) {
    two.frame(at);
    assert.equal(two.sliders().freq, freq, `freq at ${at}`);
    assert.equal(two.sliders().lfoAmp, lfoAmp, `lfoAmp at ${at}`);
  }
});

test('moving recordDuration during playback changes the cycle at once', () => {
  const env = page();
  recordSnapshots(env, [{ freq: 440 }, { freq: 640 }]);
  env.now = 2000;
  env.press('playToggle');
  env.frame(2500);
  assert.equal(env.sliders().freq, 640); // half of a 1 s cycle
  writeParam('recordDuration', '2');
  env.frame(2500);
  assert.equal(env.sliders().freq, 540); // a quarter of a 2 s cycle
  env.frame(3000);
  assert.equal(env.sliders().freq, 640);
  writeParam('recordDuration', '4');
  env.frame(3000);
  assert.equal(env.sliders().freq, 540); // 1 s into a 4 s cycle: half way to the second
});

test('playback shows reverb readouts with two decimals; ■ restores the sliders\' own values', () => {
  const env = page();
  recordSnapshots(env, [{ reverbSize: 2.3, reverbFeedback: 0.2 }, { reverbSize: 2.5, reverbFeedback: 0.4 }]);
  env.now = 1000;
  env.press('playToggle');
  env.frame(1200); // t = 0.4: 2.3 + 0.2 × 0.345… = 2.369…
  assert.equal(env.byId('reverbSizeValue').textContent, '2.37');
  assert.equal(env.byId('reverbFeedbackValue').textContent, '0.27');
  assert.equal(env.byId('reverbSize').value, '2.4');
  assert.equal(env.byId('reverbFeedback').value, '0.27');
  const sliders = env.sliders();
  env.press('stopToggle');
  assert.equal(env.byId('reverbSizeValue').textContent, '2.4');
  assert.equal(env.byId('reverbFeedbackValue').textContent, '0.27');
  assert.deepEqual(env.sliders(), sliders);
  assert.deepEqual(env.logs.at(-1), ['Stopped playback/recording']);
  env.frame(1300);
  assert.equal(env.pendingFrames, 0, 'the pending step ended the loop');
  assert.deepEqual(env.sliders(), sliders);
});

test('■ while the randomizer runs only clears the flags', () => {
  const env = page();
  recordSnapshots(env, [{ reverbSize: 2.3 }, { reverbSize: 2.5 }]);
  env.byId('modeToggle').click(); // gradual mode: no random draws
  env.now = 1000;
  env.press('playToggle');
  env.press('randomizeToggle');
  env.frame(1200);
  const sliders = env.sliders();
  const readout = env.byId('reverbSizeValue').textContent;
  state.manualValues.freq = 20; // a restore would show here
  env.press('stopToggle');
  assert.equal(state.isPlayingBack, false);
  assert.deepEqual(env.sliders(), sliders);
  assert.equal(env.byId('reverbSizeValue').textContent, readout);
});

test('■ and ▶ within one frame carry on the one pending playback loop from the new start', () => {
  const env = page();
  recordSnapshots(env, [{ freq: 440 }, { freq: 640 }]);
  env.now = 1000;
  env.press('playToggle');
  env.frame(1250);
  env.now = 1300;
  env.press('stopToggle');
  env.press('playToggle');
  assert.equal(env.pendingFrames, 1);
  assert.equal(state.playbackStartTime, 1300);
  env.frame(1550);
  assert.equal(env.sliders().freq, 540, 'measured from the new start');
  assert.equal(env.pendingFrames, 1);
});

test('● during playback empties the buffer: the loop ends, and ▶ waits for ■', () => {
  const env = page();
  recordSnapshots(env, [{ freq: 440 }, { freq: 640 }]);
  env.now = 1000;
  env.press('playToggle');
  env.press('recordTogglePlayback');
  env.frame(1016);
  assert.equal(env.pendingFrames, 0);
  assert.equal(state.isPlayingBack, true);
  env.advance(1100); // the new recording completes
  env.press('playToggle');
  assert.equal(env.pendingFrames, 0);
  env.press('stopToggle');
  env.press('playToggle');
  assert.equal(env.pendingFrames, 1);
});

test('with both loops running, the one started later writes the sliders last in every frame', () => {
  // A constant recording far from where the randomizer steers.
  const recorded = { freq: 300, modDepth: 100, lfoRate: 2, lfoAmp: 0.1, filterCutoff: 400, distortion: 0.1 };
  const setup = () => {
    const env = page();
    recordSnapshots(env, [recorded]);
    env.byId('modeToggle').click(); // gradual mode: targets move every parameter, no draws
    writeParam('randomInterval', '5');
    env.now = 1000;
    return env;
  };
  const playbackWins = (env) => {
    for (const [id, v] of Object.entries(recorded)) assert.equal(env.sliders()[id], v, id);
  };
  const randomizerWins = (env) => {
    // lfoAmp's gradual offset is about +1.1: a randomizer step leaves it above the recording.
    assert.ok(env.sliders().lfoAmp > recorded.lfoAmp, `lfoAmp ${env.sliders().lfoAmp}`);
  };

  const first = setup();
  first.press('randomizeToggle');
  first.press('playToggle');
  for (const at of [1500, 2000, 2500]) {
    first.frame(at);
    playbackWins(first);
  }

  const second = setup();
  second.press('playToggle');
  second.press('randomizeToggle');
  for (const at of [1500, 2000, 2500]) {
    second.frame(at);
    randomizerWins(second);
  }
  // Restarting the playback makes it the later loop.
  second.press('stopToggle');
  second.frame(3000); // the playback's pending step ends its loop
  second.press('playToggle');
  for (const at of [3500, 4000]) {
    second.frame(at);
    playbackWins(second);
  }
});
