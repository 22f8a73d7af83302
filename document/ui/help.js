// The help overlay: "?" opens it, "×" closes it; nothing else does either.
// There is no backdrop, so the panel stays usable while it is open.

import { platform } from '../platform.js';

export function registerHelpHandlers() {
  platform.byId('helpButton')?.addEventListener('click', () => {
    platform.byId('helpPopup')?.classList.add('show');
  });
  platform.byId('closeHelp')?.addEventListener('click', () => {
    platform.byId('helpPopup')?.classList.remove('show');
  });
}
