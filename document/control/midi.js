// MIDI control changes out (controllers 18 to 25) and in (channel 1).
export function initMIDI() {}
export function sendMidiMessage() {}
export function registerMidiHandlers() {}
