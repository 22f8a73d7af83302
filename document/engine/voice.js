// The voice graph: building it, applying the sliders to it, and the oscillator, LFO and reverb switches.
export function initAudio() {}
export function updateParams() {}
export function registerVoiceHandlers() {}
