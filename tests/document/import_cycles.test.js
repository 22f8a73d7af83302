// SPDX-License-Identifier: GPL-3.0-or-later
// The import-cycle check (tools/import_cycles.mjs) on small module trees.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkTree, importSpecifiers } from '../../tools/import_cycles.mjs';

const tool = resolve(dirname(fileURLToPath(import.meta.url)), '../../tools/import_cycles.mjs');

/** Writes `files` ({ relative path: source }) into a fresh directory and returns it. */
function tree(files) {
  const root = mkdtempSync(join(tmpdir(), 'import-cycles-'));
  for (const [path, source] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), source);
  }
  return root;
}

test('reads every form of import and re-export, and nothing in comments or strings', () => {
  const source = `
    import a from './a.js';
    import {
      b1,
      b2 as b3,
    } from "./b.js";
    import * as c from './c.js';
    import './d.js';
    export * from './e.js';
    export { f } from './f.js';
    const g = await import('./g.js');
    // import h from './h.js';
    /* import i from './i.js'; */
    const text = "import j from './j.js'";
    const pattern = /import k from '.\\/k.js'/;
    const template = \`import l from './l.js'\`;
    export const m = 1;
  `;
  assert.deepEqual(importSpecifiers(source), ['./a.js', './b.js', './c.js', './d.js', './e.js', './f.js', './g.js']);
});

test('a clean tree passes; a cycle, an import up the layers or a module outside them fails and is named', () => {
  const cases = [
    {
      name: 'clean',
      files: {
        'main.js': "import { x } from './engine/x.js';\nimport './ui/y.js';",
        'engine/x.js': "import { p } from '../platform.js';\nexport const x = p;",
        'ui/y.js': "import { x } from '../engine/x.js';\nimport 'some-package';",
        'platform.js': 'export const p = 1;',
      },
      ok: true,
      lines: ['4 modules, 4 imports: no cycle, every import points down the layers'],
    },
    {
      name: 'cycle through a re-export and a dynamic import',
      files: {
        'ui/a.js': "export * from './b.js';",
        'ui/b.js': "export const b = () => import('./c.js');",
        'ui/c.js': "import { a } from './a.js';",
        'ui/d.js': "import './a.js';",
      },
      ok: false,
      lines: ['import cycle: ui/a.js → ui/b.js → ui/c.js → ui/a.js'],
    },
    {
      name: 'engine reaching into control, ui and main',
      files: {
        'main.js': '',
        'engine/voice.js': "import '../control/midi.js';\nimport '../ui/format.js';\nimport '../main.js';",
        'control/midi.js': '',
        'ui/format.js': '',
      },
      ok: false,
      lines: [
        'imports from a layer above: engine/voice.js (engine/) → control/midi.js (control/)',
        'imports from a layer above: engine/voice.js (engine/) → ui/format.js (ui/)',
        'imports from a layer above: engine/voice.js (engine/) → main.js (main.js)',
      ],
    },
    {
      name: 'every layer in between; the parameter table under state.js; a file outside the layers',
      files: {
        'modulation/looper.js': "import '../control/midi.js';\nimport '../engine/voice.js';",
        'control/midi.js': "import '../modulation/looper.js';",
        'state.js': "import './engine/params.js';",
        'engine/params.js': "import './decimal.js';\nimport '../state.js';\nimport '../platform.js';",
        'engine/decimal.js': '',
        'engine/voice.js': "import '../state.js';\nimport './params.js';",
        'platform.js': "import './extra.js';",
        'extra.js': '',
      },
      ok: false,
      lines: [
        'import cycle: control/midi.js → modulation/looper.js → control/midi.js',
        'import cycle: engine/params.js → state.js → engine/params.js',
        'imports from a layer above: engine/params.js (engine/params.js engine/decimal.js) → state.js (state.js)',
        'outside every layer: extra.js (give it a place in LAYERS and docs/architecture.md)',
        'imports from a layer above: modulation/looper.js (modulation/) → control/midi.js (control/)',
      ],
    },
  ];
  for (const { name, files, ok, lines } of cases) {
    const root = tree(files);
    try {
      assert.deepEqual(checkTree(root), { ok, lines }, name);
    } finally {
      rmSync(root, { recursive: true });
    }
  }
});

test('the command exits 1 with the cycle printed, and 0 on a clean tree', () => {
  const cyclic = tree({ 'ui/a.js': "import './b.js';", 'ui/b.js': "import './a.js';" });
  const clean = tree({ 'ui/a.js': "import '../engine/b.js';", 'engine/b.js': '' });
  try {
    assert.throws(
      () => execFileSync(process.execPath, [tool, cyclic], { stdio: 'pipe' }),
      (error) => error.status === 1 && error.stderr.toString() === 'import cycle: ui/a.js → ui/b.js → ui/a.js\n',
    );
    assert.equal(execFileSync(process.execPath, [tool, clean]).toString(), '2 modules, 1 imports: no cycle, every import points down the layers\n');
  } finally {
    rmSync(cyclic, { recursive: true });
    rmSync(clean, { recursive: true });
  }
});
