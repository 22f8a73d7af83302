// SPDX-License-Identifier: GPL-3.0-or-later
// Remembering the settings between runs, and presets.
//
// At start the settings the host kept last are read back and applied; a text
// that cannot be used is set aside by the host and the player is told once,
// the instrument starting from its starting values. From then on the settings
// are gathered twice a second and handed to the host whenever they differ
// from the text it kept (never on every frame; the host writes atomically),
// and once more when the host asks before the window goes (after ending a
// take in progress, whose file is then saved).
//
// Presets: the host's File menu asks for the settings as a preset's text
// (with the recorded motion), hands a preset's text to be checked and
// applied, or asks to return to the starting values. The page's title names
// the open preset, marked with "*" while the settings differ from it.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { applySettings, gatherSettings, readSettingsText, settingsText, startingSettings } from './settings.js';
import { finishTakesNow } from './capture.js';

/** How often the settings are compared with the kept ones (ms). */
export const KEEP_INTERVAL_MS = 500;
const PRODUCT = 'Vornix';

function writeTitle() {
  const { presetName, presetEdited } = state;
  platform.setTitle(presetName === null ? PRODUCT : `${presetEdited ? '*' : ''}${presetName} — ${PRODUCT}`);
}

/** Hands `text` to the host to keep; the promise settles once it has answered. */
function handOver(text) {
  state.settingsKeeping = platform
    .settingsRequest('PUT', 'state', text)
    .then((response) => {
      if (response?.status !== 200) throw new Error(response?.text ?? 'no host');
      state.keptSettingsText = text;
      state.settingsKeepFailed = false;
    })
    .catch((error) => {
      if (!state.settingsKeepFailed) platform.error('Settings could not be kept:', error);
      state.settingsKeepFailed = true;
    })
    .finally(() => {
      state.settingsKeeping = null;
    });
  return state.settingsKeeping;
}

/**
 * The text the host keeps between runs: the settings without the motion,
 * with the look's animation once the player has chosen one (a view of the
 * instrument, not part of a preset).
 */
function rememberedText(settings) {
  const animation = state.animationChoice === null ? {} : { animation: state.animationChoice };
  return settingsText({ ...settings, ...animation }, { withMotion: false });
}

/** Compares the settings with the kept ones and with the open preset. */
export function keepSettings() {
  const settings = gatherSettings();
  const text = rememberedText(settings);
  if (state.keptSettingsText !== null && text !== state.keptSettingsText && state.settingsKeeping === null) {
    handOver(text);
  }
  const edited = state.presetName !== null && settingsText(settings) !== state.presetText;
  if (edited !== state.presetEdited) {
    state.presetEdited = edited;
    writeTitle();
  }
}

/**
 * Hands the settings to the host at once if they differ from the kept ones
 * (after any keep on its way): the host asks before the window goes, so that
 * a move made since the last keep is not lost. Resolves to {} once they are
 * kept (or nothing is kept here), or to { error }.
 */
export async function keepSettingsNow() {
  if (state.keptSettingsText === null) return {};
  while (state.settingsKeeping !== null) await state.settingsKeeping;
  const text = rememberedText(gatherSettings());
  if (text === state.keptSettingsText) return {};
  await handOver(text);
  return state.settingsKeepFailed ? { error: 'The settings could not be kept.' } : {};
}

/**
 * Before the window goes: ends a take in progress and waits for its file to
 * be handed to the downloads, then keeps the settings. The answer's text is
 * the number of files handed over, for the host to wait for.
 */
async function keepBeforeClosing() {
  const takes = await finishTakesNow();
  return { ...(await keepSettingsNow()), text: String(takes) };
}

/** Makes the open preset `name` (null: none), unchanged from `text`. */
function openAs(name, text) {
  state.presetName = name;
  state.presetText = text;
  state.presetEdited = false;
  writeTitle();
}

// The look, which lives in the layer above: main.js connects it.
const look = { answer: null, choose: null };

/**
 * Connects the look: `answer(word)` takes the host's word on it and returns
 * the reply, `choose(choice)` takes a kept choice.
 */
export function connectLook(answer, choose) {
  look.answer = answer;
  look.choose = choose;
}

/**
 * The host's word on the look: `name` the menu's choice ('' for none), `text`
 * a JSON record { desktop, unseen } of what it knows of the desktop. Answered
 * once the kept settings are back, so that the choice shown is the kept one.
 */
async function answerLook(name, text) {
  await state.settingsRestoring;
  let word = {};
  try {
    word = text ? JSON.parse(text) : {};
  } catch {
    return { error: 'The word on the desktop is not JSON.' };
  }
  if (!look.answer) return { error: 'The look is not ready.' };
  return look.answer({ choice: name, desktop: word?.desktop, unseen: word?.unseen });
}

/** Answers one of the host's requests: { op: 'snapshot' | 'saved' | 'open' | 'new' | 'keep' | 'look', name, text }. */
export function answerHost({ op, name, text }) {
  switch (op) {
    case 'look':
      return answerLook(name, text);
    case 'snapshot':
      state.presetSnapshot = settingsText(gatherSettings());
      return { text: state.presetSnapshot };
    case 'saved':
      openAs(name, state.presetSnapshot ?? settingsText(gatherSettings()));
      return {};
    case 'open': {
      const { settings, problem } = readSettingsText(text);
      if (problem) return { error: problem };
      applySettings(settings);
      openAs(name, settingsText(gatherSettings()));
      return {};
    }
    case 'new':
      applySettings(startingSettings());
      openAs(null, null);
      return {};
    case 'keep':
      return keepBeforeClosing();
    default:
      return { error: `Unknown request “${op}”.` };
  }
}

/** Reads back the kept settings; the answer's problem, if any, as a sentence. */
async function readKept() {
  const response = await platform.settingsRequest('GET', 'state');
  if (response === null) return { unavailable: true };
  // An origin without the settings service answers with its document.
  if (response.status === 200 && !response.type.startsWith('application/json')) return { unavailable: true };
  if (response.status === 404) return {};
  if (response.status !== 200) return { problem: `It could not be read: ${response.text}.` };
  return readSettingsText(response.text);
}

/**
 * Restores the kept settings (as the player's own moves would apply them),
 * then keeps the settings from now on. Where the page is not served by the
 * host nothing is read or kept.
 */
export function restoreSettings() {
  platform.onHostRequest(answerHost);
  state.settingsRestoring = readBack();
  return state.settingsRestoring;
}

async function readBack() {
  let kept;
  try {
    kept = await readKept();
  } catch (error) {
    platform.error('Settings could not be read:', error);
    return;
  }
  if (kept.unavailable) return;
  if (kept.settings) {
    applySettings(kept.settings);
    // A choice the player made while the settings were read back stands.
    if (kept.settings.animation !== null && state.animationChoice === null) look.choose?.(kept.settings.animation);
  }
  let setAside = true;
  if (kept.problem) {
    const aside = await platform.settingsRequest('POST', 'state/set-aside').catch(() => null);
    setAside = aside?.status === 200;
    // A file that could not be set aside is left as it is: nothing is
    // written over it.
    const where = setAside
      ? `The file was kept as ${aside.text} for inspection.`
      : `The file could not be set aside (${aside?.text ?? 'no answer'}); it is left as it is, and `
        + 'the settings are not kept while the instrument runs.';
    platform.alert(
      `Your last settings could not be restored. ${kept.problem} The instrument starts from its starting values. ${where}`,
    );
  }
  if (!setAside) return;
  // What the host holds now: the applied settings, or nothing usable.
  state.keptSettingsText = kept.settings ? rememberedText(gatherSettings()) : '';
  platform.setInterval(keepSettings, KEEP_INTERVAL_MS);
}
