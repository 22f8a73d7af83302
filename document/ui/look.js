// SPDX-License-Identifier: GPL-3.0-or-later
// How much the look moves: in full, or calm.
//
// The player chooses among three animations (the window's View menu, kept
// with the remembered settings): 'full', the whole look moving; 'calm', every
// style animation standing still in its first keyframe (borders, glows and
// the panel's edge in their 0 % colours, no glitch offset; the noise
// displacement stays, it is a still distortion) and the background canvas
// drawing no more frames, so that the trail stays as it last stood, or the
// dot as it was first drawn; and 'desktop', calm when the desktop asks for
// reduced animation. Before any choice the look follows the desktop, and the
// choice shown is 'desktop' on a desktop that asks for reduced animation,
// 'full' on one that does not.
//
// Apart from the choice, a page nobody can see (its window minimized, on
// another workspace or covered) draws no frames and runs no style animation;
// the animations go on from where they stood when it is seen again.
//
// This module alone decides: the host passes it the menu's choice and the
// desktop's setting, and shows in its menu the choice this module reports.

import { platform } from '../platform.js';
import { ANIMATION_CHOICES, state } from '../state.js';
import { stillCanvas } from './canvas.js';

/** The class of the root element while every style animation stands still. */
const CALM_CLASS = 'calm';
/** The class of the root element while nobody can see the page. */
const UNSEEN_CLASS = 'unseen';

/** The choice the menu shows: the player's, or the one the look follows before any. */
export function shownAnimationChoice() {
  if (state.animationChoice !== null) return state.animationChoice;
  return state.desktopReducesMotion ? 'desktop' : 'full';
}

/** Whether the look stands still, by the choice and the desktop's setting. */
export function lookIsCalm({ animationChoice, desktopReducesMotion }) {
  if (animationChoice === 'calm') return true;
  if (animationChoice === 'full') return false;
  return desktopReducesMotion;
}

function toggleRootClass(name, on) {
  platform.rootElement()?.classList.toggle(name, on);
}

/**
 * Shows the look as the state says: calm holds every style animation at its
 * first keyframe (the style sheet pauses them; those already running are
 * taken back to their start) and stops the canvas; full runs them again.
 */
function applyLook() {
  const calm = lookIsCalm(state);
  const unseen = state.isPageUnseen;
  const wasCalm = state.isLookCalm;
  state.isLookCalm = calm;
  toggleRootClass(CALM_CLASS, calm);
  toggleRootClass(UNSEEN_CLASS, unseen);
  if (calm && !wasCalm) {
    for (const animation of platform.styleAnimations()) animation.currentTime = 0;
  }
  stillCanvas(calm || unseen);
}

/** Takes the player's choice ('full', 'calm' or 'desktop'); anything else is refused. */
export function setAnimationChoice(choice) {
  if (!ANIMATION_CHOICES.includes(choice)) return false;
  state.animationChoice = choice;
  applyLook();
  return true;
}

/** Takes the desktop's word on reduced animation. */
function setDesktopReducesMotion(reduce) {
  state.desktopReducesMotion = Boolean(reduce);
  applyLook();
}

/**
 * Answers the host: `choice` (when one of the three) becomes the player's,
 * `desktop` ('reduce' or 'no-preference', when given) the desktop's setting,
 * `unseen` ('yes' or 'no', when given) whether the window can be seen.
 * Replies with the choice to show.
 */
export function answerLookRequest({ choice, desktop, unseen }) {
  if (desktop === 'reduce' || desktop === 'no-preference') state.desktopReducesMotion = desktop === 'reduce';
  if (unseen === 'yes' || unseen === 'no') state.isPageUnseen = unseen === 'yes';
  if (choice) {
    if (!ANIMATION_CHOICES.includes(choice)) return { error: `Unknown animation “${choice}”.` };
    state.animationChoice = choice;
  }
  applyLook();
  return { text: shownAnimationChoice() };
}

/**
 * Starts following the desktop's setting (as the web view reports it) before
 * the background animation starts, so that a calm desktop never sees the
 * canvas move.
 */
export function initLook() {
  state.desktopReducesMotion = platform.prefersReducedMotion();
  platform.onReducedMotionChange((reduce) => setDesktopReducesMotion(reduce));
  applyLook();
}
