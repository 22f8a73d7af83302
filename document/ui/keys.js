// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's keys in the whole window: a key of the table clicks its
// button, so labels, status texts and sound follow exactly as for a click.
//
// A key is left to the page when it could mean something else: with Ctrl,
// Alt or Super held (the window's own shortcuts), when it is held down and
// repeats, while an input method composes text, while the help overlay is
// open, and while the focus is in a control that takes letters itself (a
// select's type-ahead, a text field). The table
// has only letters, so arrows, Space, Enter, Tab, Home/End and PageUp/PageDown
// always keep their meaning on the focused control.

import { platform } from '../platform.js';
import { KEYS } from './key_table.js';
import { isHelpOpen } from './help.js';

const PLAIN_INPUTS = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'reset']);

/** Whether the focused element uses typed letters for itself. */
function takesLetters(target) {
  const tag = target?.tagName;
  if (tag === 'SELECT' || tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') return !PLAIN_INPUTS.has(String(target.type).toLowerCase());
  return target?.isContentEditable === true;
}

/** The table's entry for a key press, or undefined when the page keeps the key. */
export function keyEntry(event) {
  if (event.defaultPrevented || event.repeat || event.isComposing) return undefined;
  if (event.ctrlKey || event.altKey || event.metaKey) return undefined;
  if (typeof event.key !== 'string' || event.key.length !== 1) return undefined;
  if (isHelpOpen() || takesLetters(event.target)) return undefined;
  const key = event.key.toLowerCase();
  return KEYS.find((entry) => entry.key === key);
}

function onKey(event) {
  const entry = keyEntry(event);
  if (!entry) return;
  event.preventDefault();
  platform.byId(entry.button)?.click();
}

export function registerKeyHandlers() {
  platform.onKeyDown(onKey);
}
