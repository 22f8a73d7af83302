// The instrument's start sequence, run once the document has loaded.

import { platform } from './platform.js';
import { initState } from './state.js';
import { initAudio, registerVoiceHandlers } from './engine/voice.js';
import { registerFreezeHandlers } from './engine/freeze.js';
import { registerRandomizerHandlers } from './modulation/randomizer.js';
import { registerLooperHandlers } from './modulation/looper.js';
import { initMIDI, registerMidiHandlers } from './control/midi.js';
import { initSensors, registerSensorHandlers } from './control/sensors.js';
import { registerCaptureHandlers } from './control/capture.js';
import { registerPanelHandlers } from './ui/panel.js';
import { registerHelpHandlers } from './ui/help.js';
import { initCanvas } from './ui/canvas.js';
import { installNoise } from './ui/noise.js';

function start() {
  // 1. The real-time audio context (it may wait suspended for a user gesture).
  platform.audioContext = platform.createAudioContext();
  // 2. Every shared store and flag, and the empty curve and impulse caches.
  initState();
  // 3. The handlers of all controls.
  registerPanelHandlers();
  registerVoiceHandlers();
  registerFreezeHandlers();
  registerRandomizerHandlers();
  registerLooperHandlers();
  registerMidiHandlers();
  registerSensorHandlers();
  registerCaptureHandlers();
  registerHelpHandlers();
  // 4. The voice graph, MIDI, the sensors, and last the background animation.
  initAudio();
  initMIDI();
  initSensors();
  initCanvas();
  // 5. The glitch filters' noise, computed once (they show the same noise
  // evaluated per repaint until then).
  setTimeout(() => installNoise(), 0);
}

window.addEventListener('load', start, { once: true });
