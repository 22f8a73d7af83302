// The randomizer: random and gradual (attractor-steered) walks of the sound parameters.
export function registerRandomizerHandlers() {}
