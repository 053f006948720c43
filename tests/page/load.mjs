// Loads page area files (ui/page/*.js) into one script context, as the joined page runs them,
// and hands back the top-level names a test asks for. Area files only declare at the top level
// (start.js wires the page), so the pure ones load without a document.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const PAGE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui/page');

export function loadPage(files, names, globals = {}) {
  const context = vm.createContext({ console, Math, JSON, window: {}, ...globals });
  const source = "'use strict';\n" + files.map((f) => fs.readFileSync(path.join(PAGE_DIR, f), 'utf8')).join('\n');
  // Top-level const and let are not properties of the global object; an expression at the end
  // of the same script sees them.
  return vm.runInContext(source + '\n;({' + names.join(',') + '});', context, { filename: files.join('+') });
}
