// SPDX-License-Identifier: GPL-3.0-or-later
// The help overlay: "?" opens it, "×" closes it; nothing else does either.
// There is no backdrop, so the panel stays usable while it is open. The "?"
// button tells assistive technology whether the overlay is open. Its "Keys"
// list is written from the key table, so it names exactly the keys that act.

import { platform } from '../platform.js';
import { KEYS } from './key_table.js';

function showHelp(open) {
  const popup = platform.byId('helpPopup');
  if (open) popup?.classList.add('show');
  else popup?.classList.remove('show');
  platform.byId('helpButton')?.setAttribute('aria-expanded', String(open));
}

export function isHelpOpen() {
  return platform.byId('helpPopup')?.classList.contains('show') === true;
}

/** Fills the overlay's "Keys" list: one item per key, "O: Start or stop the oscillator". */
function listKeys() {
  const list = platform.byId('helpKeys');
  if (!list) return;
  for (const { key, action } of KEYS) {
    const item = platform.createElement('li');
    const name = platform.createElement('strong');
    name.textContent = `${key.toUpperCase()}:`;
    const text = platform.createElement('span');
    text.textContent = ` ${action}.`;
    item.appendChild(name);
    item.appendChild(text);
    list.appendChild(item);
  }
}

export function registerHelpHandlers() {
  platform.byId('helpButton')?.addEventListener('click', () => showHelp(true));
  platform.byId('closeHelp')?.addEventListener('click', () => showHelp(false));
  listKeys();
}
