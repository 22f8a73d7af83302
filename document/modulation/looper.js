// The motion looper: records the sound parameters' motion and plays it back as a loop.
export function registerLooperHandlers() {}
