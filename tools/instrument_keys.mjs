// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the instrument's keys from the page's key table as C++ initializers,
// `{"o", "Start or stop the oscillator"},` one a line, for the host's
// shortcuts window: the page's table stays the one list of the keys.
// Usage: node tools/instrument_keys.mjs <output file>

import { writeFileSync } from 'node:fs';
import { KEYS } from '../document/ui/key_table.js';

const [output] = process.argv.slice(2);
if (!output) throw new Error('usage: instrument_keys.mjs <output file>');
// JSON strings of plain text are valid C++ string literals; anything else is refused.
for (const { key, action } of KEYS) {
  if (!/^[ -~]+$/.test(key + action) || /["\\]/.test(key + action)) throw new Error(`not plain text: ${key} ${action}`);
}
const lines = KEYS.map(({ key, action }) => `{${JSON.stringify(key)}, ${JSON.stringify(action)}},`);
writeFileSync(output, `// Generated from document/ui/key_table.js by tools/instrument_keys.mjs.\n${lines.join('\n')}\n`);
