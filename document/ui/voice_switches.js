// SPDX-License-Identifier: GPL-3.0-or-later
// The voice's three switches on the panel: their buttons' clicks flip them,
// and each button's label names what its next click does.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { onSwitchChanged, toggleLfo, toggleOscillator, toggleReverb } from '../engine/voice.js';

/** Each switch: [its button, what a click does, the label for the state it is in]. */
const SWITCHES = {
  osc: ['oscToggle', () => { toggleOscillator(); }, () => (state.isOscPlaying ? 'Stop Osc' : 'Start Osc')],
  lfo: ['lfoToggle', toggleLfo, () => (state.isLfoActive ? 'Stop LFO' : 'Start LFO')],
  reverb: ['reverbToggle', toggleReverb, () => (state.isReverbActive ? 'Disable Reverb' : 'Enable Reverb')],
};

export function registerVoiceSwitches() {
  for (const [button, click] of Object.values(SWITCHES)) platform.byId(button)?.addEventListener('click', click);
  onSwitchChanged((name) => {
    const [button, , label] = SWITCHES[name];
    const element = platform.byId(button);
    if (element) element.textContent = label();
  });
}
