// SPDX-License-Identifier: GPL-3.0-or-later
// ESLint over the project's JavaScript: the document, its Node and browser
// tests, the benches and the host's page scripts. `@eslint/js` recommended,
// plus the house habits: `const` by default, strict equality (null compared
// loosely), text set through `textContent`, and inside the document every
// clock, timer, frame and random number reached through platform.js.

import js from '@eslint/js';
import globals from 'globals';

/** The seam's members that the document must not take from the page directly. */
const PLATFORM_GLOBALS = [
  'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame',
  'cancelAnimationFrame', 'performance',
].map((name) => ({ name, message: 'Reach it through platform.js, the one seam to the outside.' }));

export default [
  {
    ignores: ['build*/**', 'node_modules/**'],
  },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'prefer-const': 'error',
      'no-var': 'error',
      eqeqeq: ['error', 'smart'],
      'no-unused-vars': ['error', {
        args: 'after-used', argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_',
      }],
      'no-restricted-syntax': ['error',
        {
          selector: 'AssignmentExpression > MemberExpression.left[property.name=/^(innerHTML|outerHTML)$/]',
          message: 'Set text with textContent and build elements with the DOM, not HTML strings.',
        },
        {
          selector: 'CallExpression > MemberExpression.callee[property.name="insertAdjacentHTML"]',
          message: 'Set text with textContent and build elements with the DOM, not HTML strings.',
        },
      ],
    },
  },
  // The document runs in the page; its two audio-thread processors and the
  // FFT they share also run in the audio worklet scope.
  {
    files: ['document/**/*.js'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['document/control/capture_processor.js', 'document/engine/reverb_tail.js', 'document/engine/fft.js'],
    languageOptions: { globals: { ...globals.audioWorklet } },
  },
  {
    files: ['document/**/*.js'],
    ignores: ['document/platform.js'],
    rules: {
      'no-restricted-globals': ['error', ...PLATFORM_GLOBALS],
      'no-restricted-properties': ['error',
        { object: 'Math', property: 'random', message: 'Draw through platform.random.' },
        { object: 'Date', property: 'now', message: 'Read the wall clock through platform.dateNow.' },
      ],
    },
  },
  // The document's build script, the tests, the bench runners and the tools run in Node;
  // the functions they hand to a page run there, so both sets of names hold.
  {
    files: [
      'document/**/*.mjs', 'tests/document/**/*.js', 'tests/browser/**/*.js', 'tests/browser/**/*.mjs', 'bench/*.mjs',
      'tools/*.mjs', 'eslint.config.js',
    ],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  // Page scripts: the bench page (a module) and the host's scripts, which the
  // web view runs as classic scripts, each one closure.
  {
    files: ['bench/*.js'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['src/**/*.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser } },
  },
];
