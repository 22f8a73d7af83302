// Capture of the output to a WAV file.
export function registerCaptureHandlers() {}
