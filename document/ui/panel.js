// The control panel's slider input handlers and readout formats.
export function registerPanelHandlers() {}
