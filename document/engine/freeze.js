// Freeze: a looping tenth of a second rendered offline from the voice graph.
export function toggleFreeze() {}
export function registerFreezeHandlers() {}
