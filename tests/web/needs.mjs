// What a suite or case of the page's tests needs that this machine may
// lack: the programs looked for on PATH, and the Debian package of each as
// tools/needs.txt lists it, for the skip line that says what to install
// (see run.mjs).

import { accessSync, constants, readFileSync } from 'node:fs';
import { delimiter, dirname, isAbsolute, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const NEEDS_FILE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tools', 'needs.txt');

// The Debian package of each program tools/needs.txt names.
function packagesOfPrograms() {
  const packages = new Map();
  for (const line of readFileSync(NEEDS_FILE, 'utf8').split('\n')) {
    const [, what, name, ...programs] = line.trim().split(/\s+/);
    if (line.startsWith('#') || what !== 'package') continue;
    for (const program of programs) {
      if (!packages.has(program)) packages.set(program, name);
    }
  }
  return packages;
}

export function installed(program) {
  const places = isAbsolute(program) ? [program]
    : (process.env.PATH ?? '').split(delimiter).filter((dir) => dir).map((dir) => join(dir, program));
  return places.some((place) => {
    try {
      accessSync(place, constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// Of `programs`, those missing, and their packages.
export function missingPrograms(programs) {
  const missing = programs.filter((program) => !installed(program));
  const packageOf = packagesOfPrograms();
  const packages = [...new Set(missing.map((program) => packageOf.get(program)).filter((name) => name))];
  return { missing, packages };
}

// For a case's `skip` option: why it cannot run here, naming what to
// install, or false when every one of `programs` is installed.
export function skipWithout(programs) {
  const { missing, packages } = missingPrograms(programs);
  if (missing.length === 0) return false;
  const verb = missing.length === 1 ? 'is' : 'are';
  return `${missing.join(', ')} ${verb} not installed` +
         (packages.length ? ` (apt-get install ${packages.sort().join(' ')})` : '');
}
