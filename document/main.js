// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's start sequence, run once the document has loaded.

import { platform } from './platform.js';
import { initState } from './state.js';
import { initAudio, onGraphBuilt, onParamsApplied } from './engine/voice.js';
import { registerFreezeHandlers } from './engine/freeze.js';
import { registerRandomizerHandlers } from './modulation/randomizer.js';
import { registerLooperHandlers } from './modulation/looper.js';
import { initMIDI, registerMidiHandlers, sendMidiMessage } from './control/midi.js';
import { initSensors, registerSensorHandlers } from './control/sensors.js';
import { attachRecorder, registerCaptureHandlers } from './control/capture.js';
import { connectLook, restoreSettings } from './control/presets.js';
import { registerSoundOutputHandlers } from './control/sound_output.js';
import { registerPanelHandlers, showLfoShape } from './ui/panel.js';
import { bindParamSliders } from './ui/param_sliders.js';
import { registerVoiceSwitches } from './ui/voice_switches.js';
import { registerHelpHandlers } from './ui/help.js';
import { registerKeyHandlers } from './ui/keys.js';
import { initCanvas } from './ui/canvas.js';
import { answerLookRequest, initLook, setAnimationChoice } from './ui/look.js';
import { installNoise } from './ui/noise.js';

function start() {
  // 1. The real-time audio context (it may wait suspended for a user gesture).
  platform.audioContext = platform.createAudioContext();
  // 2. Every shared store and flag, and the empty curve and impulse caches.
  initState();
  // 3. What follows the voice: each graph it builds joins the capture tap;
  // each application of the sliders shows the LFO shape, then goes out as MIDI.
  onGraphBuilt(attachRecorder);
  onParamsApplied(showLfoShape);
  onParamsApplied(sendMidiMessage);
  // The host's word on the look and the kept choice reach the look.
  connectLook(answerLookRequest, setAnimationChoice);
  // 4. The sliders show the parameter model and move it; then the handlers of
  // all controls.
  bindParamSliders();
  registerPanelHandlers();
  registerVoiceSwitches();
  registerFreezeHandlers();
  registerRandomizerHandlers();
  registerLooperHandlers();
  registerMidiHandlers();
  registerSensorHandlers();
  registerCaptureHandlers();
  registerSoundOutputHandlers();
  registerHelpHandlers();
  registerKeyHandlers();
  // 5. The voice graph, MIDI, the sensors, and last the background animation
  // (in the look the desktop asks for).
  initAudio();
  initMIDI();
  initSensors();
  initLook();
  initCanvas();
  // 6. The settings kept from the last run come back (as the player's own
  // moves would apply them), and are kept from now on.
  restoreSettings();
  // 7. The glitch filters' noise, computed once (they show the same noise
  // evaluated per repaint until then).
  platform.setTimeout(() => installNoise(), 0);
}

window.addEventListener('load', start, { once: true });
