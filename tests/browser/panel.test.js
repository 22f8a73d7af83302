// SPDX-License-Identifier: GPL-3.0-or-later
// The control panel as the player meets it: its starting texts and values,
// its layout in the window and below 768 px, the help overlay, what clicks on
// labels do, the controls' accessible names, and the glitch look.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';
import { PARAMS } from '../../document/engine/params.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

/** The page exactly as its markup starts, before any script has run. */
async function markupPage(viewport = { width: 800, height: 600 }) {
  const context = await session.browser.newContext({ viewport, javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(session.url, { waitUntil: 'load' });
  return page;
}

const BOLD = 'glitch-button bold-button bold-button-flicker';

// [id, starting text, checked (checkboxes) or null]
const TEXTS = [
  ['randomIntervalValue', '50ms'],
  ['sensorSensitivityValue', '1'],
  ['lfoShapeValue', 'Sine'],
  ['reverbSizeValue', '2'],
  ['reverbFeedbackValue', '0.5'],
  ['freezeThresholdValue', '18'],
  ['recordDurationValue', '1'],
  ['helpButton', '?'],
  ['playToggle', '▶'],
  ['recordTogglePlayback', '●'],
  ['stopToggle', '■'],
  ['oscToggle', 'Start Osc'],
  ['lfoToggle', 'Start LFO'],
  ['randomizeToggle', 'Randomize Every 50ms'],
  ['randomToggleText', '50ms'],
  ['freezeToggle', 'Freeze Effect'],
  ['reverbToggle', 'Enable Reverb'],
  ['reverbRandomToggle', 'Exclude Reverb from Random'],
  ['sensorToggle', 'Enable Sensors'],
  ['freezeSensorToggle', 'Disable Freeze Sensor'],
  ['freezeModeToggle', 'Freeze: Tilt Mode'],
  ['calibrateToggle', 'Calibrate Sensors'],
  ['recordToggle', 'Start Recording'],
  ['midiToggle', 'Disable MIDI'],
  ['modeToggle', 'Switch to Gradual Mode'],
  ['midiStatus', 'Not connected'],
  ['sensorStatus', "Not active (Hold steady and click 'Calibrate Sensors')"],
  ['recordStatus', 'Not recording'],
  ['statusLine', "MIDI: Not connected | Sensors: Not active (Hold steady and click 'Calibrate Sensors') | Recording: Not recording"],
  ['closeHelp', '×'],
  ['helpHeading', 'Vornix Features & Help'],
];

// [slider id, title line, tooltip, randomizer checkbox text or null]
const SLIDERS = [
  ['freq', 'Frequency', 'Base frequency (20-4000 Hz)', 'Frequency Random'],
  ['modDepth', 'Mod Depth', 'Modulation depth (0-2000 Hz)', 'Mod Depth Random'],
  ['filterCutoff', 'Filter Cutoff', 'Low-pass filter cutoff (60-20000 Hz)', 'Fc Random'],
  ['randomInterval', 'Random Interval: 50ms', 'Randomization interval (20ms-5s)', null],
  ['lfoRate', 'LFO Rate', 'LFO rate (0-50 Hz)', 'LFO Rate Random'],
  ['lfoAmp', 'LFO Amp', 'LFO amplitude (0-2)', 'LFO Amp Random'],
  ['sensorSensitivity', 'Sensor Sensitivity: 1x', 'Sensor sensitivity (0.5x-2x)', null],
  ['lfoShape', 'LFO Shape: Sine', 'Select LFO waveform (0=Sine, 1=Square, 2=Sample & Hold)', null],
  ['distortion', 'Distortion', 'Distortion amount (0-2)', 'Distortion Random'],
  ['reverbSize', 'Reverb Size: 2s', 'Reverb size (0.5-5s)', 'Reverb Size Random'],
  ['reverbFeedback', 'Reverb Feedback: 0.5', 'Reverb feedback (0-0.95)', 'Reverb Feedback Random'],
  ['freezeThreshold', 'Freeze Threshold: 18 m/s²', 'Freeze trigger threshold (0-20 m/s²)', null],
  ['recordDuration', 'Record Duration: 1s', 'Set recording duration (1-4 seconds)', null],
];

const MATRIX = [
  ['freqMidi', 'Frequency (CC 18)'],
  ['modDepthMidi', 'Mod Depth (CC 19)'],
  ['filterCutoffMidi', 'Filter Cutoff (CC 20)'],
  ['lfoRateMidi', 'LFO Rate (CC 21)'],
  ['lfoAmpMidi', 'LFO Amp (CC 22)'],
  ['distortionMidi', 'Distortion (CC 23)'],
  ['reverbFeedbackMidi', 'Reverb Feedback (CC 24)'],
  ['reverbSizeMidi', 'Reverb Size (CC 25)'],
];

const CHECKBOXES = [
  ...SLIDERS.filter((s) => s[3]).map(([id, , , text]) => [`${id}Random`, text, 'random-override-label']),
  ...MATRIX.map(([id, text]) => [id, text, 'midi-override-label']),
];

// The button grid's items in page order; at two columns they fill rows left to right.
const GRID = [
  'oscToggle', 'lfoToggle', 'randomizeToggle', 'freezeToggle', 'reverbToggle', 'reverbRandomToggle',
  'sensorToggle', 'freezeSensorToggle', 'freezeModeToggle', 'calibrateToggle', 'recordToggle', 'midiToggle',
  'midiSelectRow', 'attractorRow', 'modMatrix', 'modeToggle',
];

test('every control starts with its text, value, range, tooltip, checked state and options', async () => {
  const page = await markupPage();
  const texts = await page.evaluate((ids) => ids.map((id) => document.getElementById(id)?.textContent ?? null), TEXTS.map((t) => t[0]));
  assert.deepEqual(texts, TEXTS.map((t) => t[1]));

  const sliders = await page.evaluate((ids) => ids.map((id) => {
    const slider = document.getElementById(id);
    const block = slider.closest('.slider-container');
    const title = document.getElementById(slider.getAttribute('aria-labelledby'));
    const box = document.getElementById(`${id}Random`);
    return {
      type: slider.type, value: slider.value, min: slider.getAttribute('min'), max: slider.getAttribute('max'),
      step: slider.getAttribute('step'), title: title?.textContent, titleClass: title?.className,
      tooltip: block?.dataset.tooltip, blockClass: block?.className,
      random: box ? [box.checked, box.closest('label').textContent.trim()] : null,
    };
  }), SLIDERS.map((s) => s[0]));
  SLIDERS.forEach(([id, title, tooltip, randomText], i) => {
    const param = PARAMS.find((p) => p.id === id);
    assert.deepEqual(sliders[i], {
      type: 'range', value: param.def, min: param.min, max: param.max, step: param.step, title,
      titleClass: 'block text-base font-bold', tooltip, blockClass: 'slider-container tooltip',
      random: randomText ? [true, randomText] : null,
    }, id);
  });

  const matrix = await page.evaluate((ids) => ids.map((id) => {
    const box = document.getElementById(id);
    return [box.type, box.checked, box.closest('label').textContent.trim(), box.closest('label').className];
  }), MATRIX.map((m) => m[0]));
  assert.deepEqual(matrix, MATRIX.map(([, text]) => ['checkbox', true, text, 'midi-override-label']));

  const selects = await page.evaluate(() => ['midiOutputSelect', 'midiChannelSelect', 'attractorSelect'].map((id) => {
    const select = document.getElementById(id);
    return [select.value, [...select.options].map((o) => [o.value, o.textContent, o.disabled, o.selected])];
  }));
  const channels = Array.from({ length: 16 }, (_, n) => [String(n), `Channel ${n + 1}`, false, false]);
  assert.deepEqual(selects, [
    ['', [['', 'Select MIDI Output Port', true, true]]],
    ['0', [['0', 'Select MIDI Channel', true, true], ...channels]],
    ['lorenz', [
      ['lorenz', 'Lorenz Attractor', false, true],
      ['rossler', 'Rössler Attractor', false, false],
      ['chua', 'Chua Attractor', false, false],
    ]],
  ]);

  const classes = await page.evaluate(() => Object.fromEntries(
    ['playToggle', 'stopToggle', 'oscToggle', 'reverbToggle', 'midiOutputSelect', 'attractorSelect', 'helpPopup', 'visuals']
      .map((id) => [id, document.getElementById(id).className.baseVal ?? document.getElementById(id).className]),
  ));
  assert.equal(classes.playToggle, `${BOLD} rounded-full w-12 h-12 flex items-center justify-center`);
  assert.equal(classes.stopToggle, BOLD);
  assert.equal(classes.oscToggle, BOLD);
  assert.equal(classes.reverbToggle, 'glitch-button');
  assert.match(classes.midiOutputSelect, /^glitch-button\b/);
  assert.equal(classes.helpPopup, 'help-popup');
  assert.equal(classes.visuals, 'w-full h-full');

  const link = await page.evaluate(() => {
    const a = document.querySelector('a[href]');
    return [a.protocol, a.textContent.length > 0, a === document.body.querySelector('a:last-of-type')];
  });
  assert.deepEqual(link, ['https:', true, true]);
  await page.context().close();
});

test('the help text is complete and in order', async () => {
  const page = await markupPage();
  const help = await page.evaluate(() => {
    const popup = document.getElementById('helpPopup');
    const sections = [...popup.querySelectorAll('p')].map((p) => {
      const list = p.nextElementSibling?.tagName === 'UL' ? p.nextElementSibling : null;
      return [p.querySelector('strong').textContent, list ? [...list.children].map((li) => li.querySelector('strong').textContent) : p.textContent];
    });
    return { first: popup.firstElementChild.id, sections };
  });
  assert.equal(help.first, 'closeHelp');
  assert.deepEqual(help.sections.slice(0, 7).map((s) => [s[0], s[1].length]), [
    ['ABOUT:', 4], ['Oscillator Controls:', 4], ['LFO Controls:', 4], ['Effects Controls:', 4],
    ['Button Controls:', 13], ['Visuals & Status:', 4], ['MIDI Controllers:', 3],
  ]);
  assert.deepEqual(help.sections[4][1].slice(5, 7), ['Freeze: Shake Mode/Tilt Mode:', 'Enable Freeze Sensor:']);
  assert.equal(help.sections[7][1], 'Notes: Requires HTTPS for sensors and modern browsers for MIDI/recording. Use MIDI CC 18-25 for parameter control. Freeze feature uses offline rendering to capture audio state, including reverb.');
  assert.equal(help.sections[8][0], 'info, comments, more goodies...');
  await page.context().close();
});

test('every control has a clear accessible name', async () => {
  const page = await markupPage();
  const expected = [
    ...TEXTS.filter(([id]) => id.endsWith('Toggle') && !['playToggle', 'stopToggle'].includes(id)).map(([, text]) => ['button', text]),
    ['button', 'Play Motion'], ['button', 'Record Motion'], ['button', 'Stop Motion'],
    ['button', 'Help'], ['button', 'Close help'],
    ...SLIDERS.map(([, title]) => ['slider', title]),
    ...CHECKBOXES.map(([, text]) => ['checkbox', text]),
    ['combobox', 'MIDI Output Port'], ['combobox', 'MIDI Channel'], ['combobox', 'Attractor'],
  ];
  for (const [role, name] of expected) {
    // The help overlay is hidden at load; its close button is named all the same.
    const found = await page.getByRole(role, { name, exact: true, includeHidden: true }).count();
    assert.equal(found, 1, `${role} "${name}"`);
  }
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, input, select')]
    .filter((el) => !(el.getAttribute('aria-label') || el.getAttribute('aria-labelledby') || el.closest('label') || el.textContent.trim()))
    .map((el) => el.id));
  assert.deepEqual(unnamed, []);
  await page.context().close();
});

test('every class in the markup is defined by the generated utilities or the page style sheet', async () => {
  const page = await markupPage();
  const missing = await page.evaluate(() => {
    const selectors = [];
    const collect = (rules) => {
      for (const rule of rules) {
        if (rule.selectorText) selectors.push(rule.selectorText);
        if (rule.cssRules) collect(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) collect(sheet.cssRules);
    const all = selectors.join('\n');
    const used = new Set([...document.querySelectorAll('[class]')].flatMap((el) => [...el.classList]));
    // The slider block's class is a hook for scripts and has no look of its own.
    used.delete('slider-container');
    return [...used].filter((name) => !new RegExp(`\\.${CSS.escape(CSS.escape(name))}(?![\\w-])`).test(all));
  });
  assert.deepEqual(missing, []);
  // The column breakpoint sits at 768 px.
  const breakpoint = await page.evaluate(() => {
    const found = [];
    const walk = (rules) => {
      for (const rule of rules) {
        if (rule.conditionText && rule.cssText.includes('md\\:grid-cols-3')) found.push(rule.conditionText);
        if (rule.cssRules) walk(rule.cssRules);
      }
    };
    for (const sheet of document.styleSheets) walk(sheet.cssRules);
    return found;
  });
  assert.equal(breakpoint.length, 1);
  assert.match(breakpoint[0], /(min-width:\s*48rem|width\s*>=\s*48rem|min-width:\s*768px)/);
  await page.context().close();
});

async function boxes(page, ids) {
  // Boxes including the top margin, so that a row's cells start level.
  return page.evaluate((list) => list.map((id) => {
    const el = document.getElementById(id);
    const r = el.getBoundingClientRect();
    const top = r.top - parseFloat(getComputedStyle(el).marginTop);
    return { id, x: Math.round(r.left), y: Math.round(top), w: Math.round(r.width) };
  }), ids);
}

test('in the window the sliders stand in three columns and the buttons in two, in order', async () => {
  const page = await session.newPage({ viewport: { width: 800, height: 600 } });
  const columns = await page.evaluate(() => {
    const grid = document.getElementById('freq').closest('.grid');
    return getComputedStyle(grid).gridTemplateColumns.split(' ').length;
  });
  assert.equal(columns, 3);
  const heads = await boxes(page, ['freq', 'lfoRate', 'distortion']);
  assert.equal(new Set(heads.map((b) => b.y)).size, 1, 'the three columns start level');
  assert.ok(heads[0].x < heads[1].x && heads[1].x < heads[2].x, 'Oscillator, LFO, Effects from the left');

  const grid = await boxes(page, GRID);
  for (let i = 0; i < GRID.length; i += 2) {
    const [left, right] = [grid[i], grid[i + 1]];
    assert.equal(left.y, right.y, `${left.id} and ${right.id} share a row`);
    assert.ok(left.x < right.x, `${left.id} is left of ${right.id}`);
    if (i > 0) assert.ok(left.y > grid[i - 2].y, `${left.id} is below the previous row`);
  }
  // Every button fills its cell.
  const cells = grid.filter((b) => b.id.endsWith('Toggle'));
  assert.equal(new Set(cells.map((b) => b.w)).size, 1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('below 768 px everything stacks in one column, in order', async () => {
  const page = await session.newPage({ viewport: { width: 700, height: 600 } });
  const sliders = await boxes(page, SLIDERS.map((s) => s[0]));
  const grid = await boxes(page, GRID);
  for (const list of [sliders, grid]) {
    for (let i = 1; i < list.length; i += 1) {
      assert.ok(list[i].y > list[i - 1].y, `${list[i].id} is below ${list[i - 1].id}`);
    }
  }
  assert.equal(new Set(sliders.map((b) => b.x)).size, 1);
  assert.equal(new Set(grid.filter((b) => b.id.endsWith('Toggle')).map((b) => `${b.x},${b.w}`)).size, 1);
  // The help button stays within the pointer's reach.
  await page.click('#helpButton');
  assert.equal(await page.isVisible('#helpPopup'), true);
  await page.context().close();
});

test('clicking a checkbox text toggles it; clicking a slider title does nothing', async () => {
  // Tall enough to show the whole panel at the window's width, so that every
  // click lands where the player would put the pointer.
  const page = await session.newPage({ viewport: { width: 800, height: 1600 } });
  // The centre of each piece of text, found through a range over its text node.
  const spots = await page.evaluate(([boxIds, sliderIds]) => {
    const centreOf = (node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    };
    const lastText = (el) => [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).pop();
    return {
      boxes: boxIds.map((id) => centreOf(lastText(document.getElementById(id).closest('label')))),
      titles: sliderIds.map((id) => centreOf(document.getElementById(`${id}Title`).firstChild)),
    };
  }, [CHECKBOXES.map((c) => c[0]), SLIDERS.map((s) => s[0])]);

  const checked = () => page.evaluate((ids) => ids.map((i) => document.getElementById(i).checked), CHECKBOXES.map((c) => c[0]));
  const values = () => page.evaluate((ids) => ids.map((i) => document.getElementById(i).value), SLIDERS.map((s) => s[0]));
  const startValues = await values();

  for (const [x, y] of spots.boxes) await page.mouse.click(x, y);
  assert.deepEqual(await checked(), CHECKBOXES.map(() => false), 'one click on each text clears its box');
  for (const [x, y] of spots.boxes) await page.mouse.click(x, y);
  assert.deepEqual(await checked(), CHECKBOXES.map(() => true), 'a second click sets it again');

  for (const [x, y] of spots.titles) {
    await page.mouse.click(x, y);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'BODY', 'a title click focuses nothing');
  }
  assert.deepEqual(await values(), startValues, 'title clicks move no slider');
  assert.deepEqual(await checked(), CHECKBOXES.map(() => true), 'title clicks toggle no box');
  await page.context().close();
});

// [slider, keys pressed on it, the slider's text after, its readout's text after or null]
const KEY_MOVES = [
  ['reverbSize', ['ArrowRight'], '2.1', '2.1'],
  ['reverbFeedback', ['End'], '0.95', '0.95'],
  ['sensorSensitivity', ['ArrowRight', 'ArrowRight'], '1.2', '1.2'],
  ['recordDuration', ['End'], '4', '4.0'],
  ['freezeThreshold', ['ArrowLeft'], '17.9', '17.9'],
  ['lfoAmp', ['ArrowLeft'], '0.49', null],
  ['freq', ['Home'], '20', null],
];

test('a slider moved by the keys steps on its grid and its readout follows; Chromium keeps every grid text', async () => {
  const page = await session.newPage();
  for (const [id, keys, text, readout] of KEY_MOVES) {
    await page.focus(`#${id}`);
    for (const key of keys) await page.keyboard.press(key);
    assert.equal(await page.$eval(`#${id}`, (slider) => slider.value), text, id);
    if (readout !== null) assert.equal(await page.textContent(`#${id}Value`), readout, `${id} readout`);
  }
  // The texts range sanitization stores are the slider's own: written as they
  // are, the slider keeps them, so the model's number is the slider's value.
  const grid = [['lfoAmp', '0.3'], ['reverbSize', '2.3'], ['reverbFeedback', '0.48'], ['randomInterval', '1.01'],
    ['freq', '2010'], ['filterCutoff', '10030'], ['freezeThreshold', '0'], ['lfoShape', '2']];
  const kept = await page.evaluate((cases) => cases.map(([id, text]) => {
    const slider = document.createElement('input');
    const shown = document.getElementById(id);
    Object.assign(slider, { type: 'range', min: shown.min, max: shown.max, step: shown.step });
    slider.value = text;
    return slider.value;
  }), grid);
  assert.deepEqual(kept, grid.map(([, text]) => text));
  await page.context().close();
});

test('the help overlay opens on "?", stays open, closes only on "×" and leaves the panel usable', async () => {
  const page = await session.newPage({ viewport: { width: 800, height: 600 } });
  const shown = async () => {
    const [visible, expanded] = [await page.isVisible('#helpPopup'), await page.getAttribute('#helpButton', 'aria-expanded')];
    assert.equal(expanded, String(visible), 'the "?" button tells whether the overlay is open');
    return visible;
  };
  assert.equal(await shown(), false, 'hidden at load');

  await page.click('#helpButton');
  assert.equal(await shown(), true, 'open after "?"');
  // The box covers the "?" at this size; a keyboard press reaches it all the same.
  await page.focus('#helpButton');
  await page.keyboard.press('Enter');
  assert.equal(await shown(), true, 'a second "?" leaves it open');

  // Centred, at most 80% of the window high, scrolling inside with the × on board.
  const box = await page.evaluate(() => {
    const popup = document.getElementById('helpPopup');
    const r = popup.getBoundingClientRect();
    const closeBefore = document.getElementById('closeHelp').getBoundingClientRect().top;
    popup.scrollTop = 100;
    const closeAfter = document.getElementById('closeHelp').getBoundingClientRect().top;
    popup.scrollTop = 0;
    return {
      centre: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)],
      height: r.height, scrolls: popup.scrollHeight > popup.clientHeight, closeMoves: closeAfter < closeBefore,
    };
  });
  assert.deepEqual(box.centre, [400, 300]);
  assert.ok(box.height <= 480.5, `height ${box.height}`);
  assert.ok(box.scrolls && box.closeMoves);

  // Neither a key nor a click outside closes it, and the panel beside it still works.
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click('label:has(#freqRandom)', { position: { x: 60, y: 8 } });
  assert.equal(await page.isChecked('#freqRandom'), false, 'a checkbox beside the box toggles');
  await page.click('body', { position: { x: 5, y: 5 } });
  assert.equal(await shown(), true, 'still open after Escape and a click outside');

  // The background keeps animating: the picture changes.
  const canvasBefore = await page.evaluate(() => document.getElementById('visuals').toDataURL());
  await page.waitForFunction(
    (before) => document.getElementById('visuals').toDataURL() !== before,
    canvasBefore, { timeout: 5000, polling: 100 },
  );

  await page.evaluate(() => { document.getElementById('helpPopup').scrollTop = 0; });
  await page.click('#closeHelp');
  assert.equal(await shown(), false, 'closed by "×"');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the glitch look: capitals, flicker, filters, glow, tooltips and the background canvas', async () => {
  const page = await session.newPage({ viewport: { width: 800, height: 600 } });
  // The flicker runs on the element itself, or, where the page is composited
  // (as in Chromium), as a crossfade of two layers over its box: the glow in
  // its own colour fading out while the violet border and glow fade in. A
  // select's layers sit on the frame around it.
  const looks = await page.evaluate(() => ['oscToggle', 'reverbToggle', 'attractorSelect'].map((id) => {
    const el = document.getElementById(id);
    const s = getComputedStyle(el);
    const host = el.closest('.glitch-frame') ?? el;
    const [before, after] = ['::before', '::after'].map((p) => getComputedStyle(host, p));
    const flicker = matchMedia('(-webkit-transform-3d)').matches
      ? [before.animationName, before.animationDuration, before.boxShadow.split(')')[0] + ')', after.animationName, after.borderTopColor, after.filter]
      : [s.animationName, s.animationDuration, s.filter];
    return [id, s.textTransform, s.borderTopWidth, s.fontWeight, s.borderTopColor, flicker];
  }));
  const layered = await page.evaluate(() => matchMedia('(-webkit-transform-3d)').matches);
  assert.ok(layered, 'Chromium composites the page');
  const flicker = (colour) => ['fade-out-in', '0.3s', colour, 'fade-in-out', 'rgb(102, 0, 255)', 'url("#glitch-filter")'];
  assert.deepEqual(looks, [
    ['oscToggle', 'uppercase', '4px', '900', 'rgb(0, 255, 204)', flicker('rgb(0, 255, 204)')],
    ['reverbToggle', 'uppercase', '2px', '700', 'rgb(255, 0, 102)', flicker('rgb(255, 0, 102)')],
    ['attractorSelect', 'uppercase', '2px', '700', 'rgb(255, 0, 102)', flicker('rgb(255, 0, 102)')],
  ]);
  // The round playback buttons are circles 3rem across; ■ keeps the corners.
  assert.deepEqual(await page.evaluate(() => ['playToggle', 'recordTogglePlayback', 'stopToggle'].map((id) => {
    const el = document.getElementById(id);
    const { width, height } = el.getBoundingClientRect();
    return [id, parseFloat(getComputedStyle(el).borderTopLeftRadius) >= width / 2, id === 'stopToggle' || width === height && width === 48];
  })), [['playToggle', true, true], ['recordTogglePlayback', true, true], ['stopToggle', false, true]]);
  // Shown in capitals, stored in mixed case.
  assert.deepEqual(await page.evaluate(() => {
    const el = document.getElementById('oscToggle');
    return [el.innerText, el.textContent];
  }), ['START OSC', 'Start Osc']);

  const scenery = await page.evaluate(() => {
    const canvas = getComputedStyle(document.getElementById('visuals'));
    const panel = getComputedStyle(document.querySelector('.control-panel'));
    const filters = ['glitch-filter', 'glitch-filter-intense'].map((id) => {
      const map = document.getElementById(id)?.querySelector('feDisplacementMap');
      return map?.getAttribute('scale');
    });
    const surface = document.getElementById('visuals');
    // The panel's glow: four bands around it, each crossfading the pink and
    // the violet shadow on the 1.5 s clock. Its frosted glass is drawn into
    // the background canvas (blurred where the panel stands), not filtered.
    const bands = [...document.querySelectorAll('.control-panel > .panel-glow')].map((band) => {
      const [before, after] = ['::before', '::after'].map((p) => getComputedStyle(band, p));
      return [before.animationName, before.animationDuration, after.animationName];
    });
    return [canvas.position, canvas.zIndex, canvas.opacity, panel.animationName, panel.backdropFilter, bands,
      filters, [surface.width, surface.height]];
  });
  const band = ['fade-out-in', '1.5s', 'fade-in-out'];
  assert.deepEqual(scenery, ['fixed', '-1', '0.6', 'none', 'none', [band, band, band, band], ['8', '12'], [800, 600]]);

  await page.hover('#freq');
  const tooltip = await page.evaluate(() => getComputedStyle(document.getElementById('freq').closest('.tooltip'), '::after').content);
  assert.equal(tooltip, '"Base frequency (20-4000 Hz)"');

  // A hovered button grows to 105% (over a 0.2 s transition, however slow the machine).
  await page.hover('#oscToggle');
  await page.waitForFunction(
    () => getComputedStyle(document.getElementById('oscToggle')).transform.startsWith('matrix(1.05, 0, 0, 1.05'),
    null, { timeout: 5000 },
  );
  await page.context().close();
});
