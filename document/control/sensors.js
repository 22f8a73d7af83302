// Motion-sensor control of the LFO and of freeze.
export function initSensors() {}
export function registerSensorHandlers() {}
