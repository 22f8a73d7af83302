// The help overlay: opened by '?', closed by '×'.
export function registerHelpHandlers() {}
