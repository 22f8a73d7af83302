// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's keys: one plain key per live toggle, each acting as a
// click on its button. This table is the one list of them: the key listener,
// the help overlay's "Keys" section and the host's shortcuts window follow it.

/** [key as typed (lower case), button id, what it does] */
export const KEYS = Object.freeze([
  Object.freeze({ key: 'o', button: 'oscToggle', action: 'Start or stop the oscillator' }),
  Object.freeze({ key: 'l', button: 'lfoToggle', action: 'Start or stop the LFO' }),
  Object.freeze({ key: 'f', button: 'freezeToggle', action: 'Freeze or release the sound' }),
  Object.freeze({ key: 'r', button: 'randomizeToggle', action: 'Start or stop the randomizer' }),
  Object.freeze({ key: 'g', button: 'modeToggle', action: 'Switch between gradual and random mode' }),
  Object.freeze({ key: 'v', button: 'reverbToggle', action: 'Enable or disable the reverb' }),
  Object.freeze({ key: 't', button: 'recordToggle', action: 'Start or stop a take' }),
  Object.freeze({ key: 'm', button: 'recordTogglePlayback', action: 'Record motion' }),
  Object.freeze({ key: 'p', button: 'playToggle', action: 'Play the recorded motion' }),
  Object.freeze({ key: 's', button: 'stopToggle', action: 'Stop the motion looper' }),
]);
