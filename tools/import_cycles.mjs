#!/usr/bin/env node
// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the document's module graph: no import cycles, and every import
// pointing down the layers docs/architecture.md draws (LAYERS below): a
// module may import from its own layer and the layers under it, never from
// one above. A module that no layer holds is reported too, so that a new
// folder or top-level file gets its place.
//
//   node tools/import_cycles.mjs [directory]     (default: document/)
//
// Reads the static `import … from`, `export … from` and bare `import '…'`
// statements and the `import('…')` calls with a literal specifier of every
// .js file under the directory. Relative specifiers are followed; package
// names are outside the document and left alone. Prints each cycle and each
// layer violation and exits 1 when there is any, else prints a summary.

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

/**
 * The document's layers, top first; each holds the folders (ending in /) and
 * files listed, a module belonging to the most specific entry that names it.
 * The parameter table and its decimal arithmetic sit under state.js, which
 * keeps the table's defaults; the rest of engine/ sits above state.js.
 */
export const LAYERS = [
  ['main.js'],
  ['ui/'],
  ['control/'],
  ['modulation/'],
  ['engine/'],
  ['state.js'],
  ['engine/params.js', 'engine/decimal.js'],
  ['platform.js', 'host_audio.js', 'audio_lifetimes.js'],
];

/** The index in LAYERS of the layer holding `module`, or -1 when none does. */
export function layerOf(module) {
  let found = -1;
  let length = -1;
  LAYERS.forEach((entries, index) => {
    for (const entry of entries) {
      const holds = entry.endsWith('/') ? module.startsWith(entry) : module === entry;
      if (holds && entry.length > length) {
        found = index;
        length = entry.length;
      }
    }
  });
  return found;
}

const layerName = (index) => LAYERS[index].join(' ');

// After these characters (or at the start) a slash opens a regular expression
// literal rather than dividing.
const BEFORE_REGEX = new Set(['', '(', ',', '=', ':', '[', '!', '&', '|', '?', '{', '}', ';', '+', '-', '*', '%', '<', '>', '~', '^']);

/**
 * The source with comments removed and every string, template and regular
 * expression literal replaced by a marker `\0n\0`; `strings[n]` holds the
 * string's text (templates and regular expressions are kept as empty).
 */
function maskSource(source) {
  const strings = [];
  let out = '';
  let last = ''; // the last significant character of code
  let i = 0;
  const mark = (text) => {
    out += `\0${strings.length}\0`;
    strings.push(text);
    last = 'x';
  };
  while (i < source.length) {
    const c = source[i];
    const next = source[i + 1];
    if (c === '/' && next === '/') {
      while (i < source.length && source[i] !== '\n') i += 1;
    } else if (c === '/' && next === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? source.length : end + 2;
      out += ' ';
    } else if (c === '"' || c === "'") {
      let text = '';
      i += 1;
      while (i < source.length && source[i] !== c && source[i] !== '\n') {
        if (source[i] === '\\') i += 1;
        text += source[i];
        i += 1;
      }
      i += 1;
      mark(text);
    } else if (c === '`') {
      // Template literals: skipped whole, substitutions included (one level).
      i += 1;
      let depth = 0;
      while (i < source.length && (depth > 0 || source[i] !== '`')) {
        if (source[i] === '\\') i += 1;
        else if (source[i] === '$' && source[i + 1] === '{') depth += 1;
        else if (source[i] === '}' && depth > 0) depth -= 1;
        i += 1;
      }
      i += 1;
      mark('');
    } else if (c === '/' && (BEFORE_REGEX.has(last) || /(?:return|typeof|case|of|in)$/.test(out.trimEnd()))) {
      let inClass = false;
      i += 1;
      while (i < source.length && source[i] !== '\n' && (inClass || source[i] !== '/')) {
        if (source[i] === '\\') i += 1;
        else if (source[i] === '[') inClass = true;
        else if (source[i] === ']') inClass = false;
        i += 1;
      }
      i += 1;
      while (/[a-z]/i.test(source[i] ?? '')) i += 1; // flags
      mark('');
    } else {
      out += c;
      if (!/\s/.test(c)) last = c;
      i += 1;
    }
  }
  return { code: out, strings };
}

const STATIC_IMPORT = /(?:^|[;{}\s])import\s*(?:[\w$*{},\s]+?\s*from\s*)?\0(\d+)\0/g;
const RE_EXPORT = /(?:^|[;{}\s])export\s*(?:\*(?:\s*as\s+[\w$]+)?|\{[^}]*\})\s*from\s*\0(\d+)\0/g;
const DYNAMIC_IMPORT = /(?:^|[^\w$.])import\s*\(\s*\0(\d+)\0/g;

/** The module specifiers `source` imports or re-exports, in order of appearance. */
export function importSpecifiers(source) {
  const { code, strings } = maskSource(source);
  const found = [];
  for (const pattern of [STATIC_IMPORT, RE_EXPORT, DYNAMIC_IMPORT]) {
    for (const match of code.matchAll(pattern)) found.push({ at: match.index, specifier: strings[Number(match[1])] });
  }
  return found.sort((a, b) => a.at - b.at).map((f) => f.specifier);
}

function listModules(directory) {
  const files = [];
  for (const entry of readdirSync(directory, { withFileTypes: true })) {
    const path = join(directory, entry.name);
    if (entry.isDirectory()) files.push(...listModules(path));
    else if (entry.name.endsWith('.js')) files.push(path);
  }
  return files.sort();
}

/** The module graph under `directory`: path relative to it (with /) → the relative paths it imports. */
export function moduleGraph(directory) {
  const root = resolve(directory);
  const name = (path) => relative(root, path).split(sep).join('/');
  const graph = new Map();
  for (const file of listModules(root)) {
    const targets = importSpecifiers(readFileSync(file, 'utf8'))
      .filter((specifier) => specifier.startsWith('./') || specifier.startsWith('../'))
      .map((specifier) => name(resolve(dirname(file), specifier)));
    graph.set(name(file), [...new Set(targets)]);
  }
  return graph;
}

/** Every cycle of `graph`, each once, as a path that starts and ends at its smallest module. */
export function findCycles(graph) {
  const cycles = new Map();
  const state = new Map(); // module → 'open' while on the path, 'done' once explored
  const path = [];
  const visit = (module) => {
    state.set(module, 'open');
    path.push(module);
    for (const target of graph.get(module) ?? []) {
      if (state.get(target) === 'open') {
        const loop = path.slice(path.indexOf(target));
        const start = loop.indexOf([...loop].sort()[0]);
        const turned = [...loop.slice(start), ...loop.slice(0, start)];
        cycles.set(turned.join('\n'), [...turned, turned[0]]);
      } else if (!state.has(target)) {
        visit(target);
      }
    }
    path.pop();
    state.set(module, 'done');
  };
  for (const module of [...graph.keys()].sort()) if (!state.has(module)) visit(module);
  return [...cycles.values()];
}

/**
 * The report's lines for imports that point up the layers, as
 * "importer (its layer) → imported (its layer)", and for modules no layer holds.
 */
export function layerViolations(graph) {
  const violations = [];
  for (const [module, targets] of graph) {
    const from = layerOf(module);
    if (from < 0) {
      violations.push(`outside every layer: ${module} (give it a place in LAYERS and docs/architecture.md)`);
      continue;
    }
    for (const target of targets) {
      const to = layerOf(target);
      if (to >= 0 && to < from) {
        violations.push(`imports from a layer above: ${module} (${layerName(from)}) → ${target} (${layerName(to)})`);
      }
    }
  }
  return violations;
}

/** Checks the tree under `directory`; returns the report's lines and whether it passed. */
export function checkTree(directory) {
  const graph = moduleGraph(directory);
  const cycles = findCycles(graph);
  const violations = layerViolations(graph);
  const lines = [
    ...cycles.map((cycle) => `import cycle: ${cycle.join(' → ')}`),
    ...violations,
  ];
  const edges = [...graph.values()].reduce((sum, targets) => sum + targets.length, 0);
  if (lines.length === 0) lines.push(`${graph.size} modules, ${edges} imports: no cycle, every import points down the layers`);
  return { ok: cycles.length === 0 && violations.length === 0, lines };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const directory = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'document');
  const { ok, lines } = checkTree(directory);
  for (const line of lines) (ok ? console.log : console.error)(line);
  process.exitCode = ok ? 0 : 1;
}
