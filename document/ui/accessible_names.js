// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's buttons, named for assistive technology in their own words.
//
// The look draws button labels in capitals (`text-transform: uppercase`), and
// the web view names a button by its text as drawn, so a screen reader would
// hear "START OSC" and may spell a word in capitals letter by letter. Each
// button whose name comes from its text therefore carries that text, in its
// own letter case, as `aria-label`; a watch on the button's subtree keeps the
// label current whoever rewrites the text (voice, freeze, randomizer, looper,
// capture, sensors, MIDI). Buttons whose markup names them already (the
// symbol buttons) keep their own label. Reading `textContent` costs no layout,
// and the label is written only when the words changed, so a text rewritten
// at frame rate with the same words costs a comparison.

import { platform } from '../platform.js';

/** A button's text as the player reads it: blanks between words folded to one. */
export function ownWords(button) {
  return button.textContent.replace(/\s+/g, ' ').trim();
}

function mirrorName(button) {
  const words = ownWords(button);
  if (button.getAttribute('aria-label') !== words) button.setAttribute('aria-label', words);
}

/** Names every text-labelled button of the panel by its words, now and after each change. */
export function nameButtonsByTheirWords() {
  const panel = platform.byId('controlPanel');
  if (!panel) return;
  for (const button of panel.querySelectorAll('button')) {
    if (button.hasAttribute('aria-label')) continue;
    mirrorName(button);
    platform.onSubtreeChange(button, () => mirrorName(button));
  }
}
