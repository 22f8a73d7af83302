// The help overlay: "?" opens it, "×" closes it; nothing else does either.
// There is no backdrop, so the panel stays usable while it is open. The "?"
// button tells assistive technology whether the overlay is open.

import { platform } from '../platform.js';

function showHelp(open) {
  const popup = platform.byId('helpPopup');
  if (open) popup?.classList.add('show');
  else popup?.classList.remove('show');
  platform.byId('helpButton')?.setAttribute('aria-expanded', String(open));
}

export function registerHelpHandlers() {
  platform.byId('helpButton')?.addEventListener('click', () => showHelp(true));
  platform.byId('closeHelp')?.addEventListener('click', () => showHelp(false));
}
