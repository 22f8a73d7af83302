// The background canvas and its bouncing dot.
export function initCanvas() {}
