// Runs one suite of the page's tests with node's test runner, and ends as
// every test runner of the project does (tests/needs.py): when a program
// the suite needs is missing, a line starting "skip" that names its Debian
// package and exit status 77, which the suite's ctest entry declares as
// SKIP_RETURN_CODE; the same when the suite ran but some of its cases
// skipped (node's `skip` option, with the reason); and a failure instead of
// either where STRANGE_CREATURE_REQUIRE_ALL=1.
//
//   node run.mjs [--needs PROGRAM,...] SUITE.mjs ARGUMENTS...

import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { missingPrograms, skipWithout } from './needs.mjs';

const SKIPPED = 77;
const REQUIRE_ALL = process.env.STRANGE_CREATURE_REQUIRE_ALL === '1';
const HINT = 'tools/setup.sh web installs all that the page tests need';

function endSkipped(packages) {
  const install = packages.length ? `apt-get install ${[...new Set(packages)].sort().join(' ')}; ` : '';
  console.log(`skip    to run what was skipped: ${install}${HINT}`);
  if (REQUIRE_ALL) {
    console.log('FAILED  skipped, and STRANGE_CREATURE_REQUIRE_ALL=1 asks for every test to run');
    process.exit(1);
  }
  process.exit(SKIPPED);
}

let args = process.argv.slice(2);
let needed = [];
if (args[0] === '--needs') {
  needed = args[1].split(',').filter((program) => program);
  args = args.slice(2);
}
if (args.length === 0) {
  console.error('usage: node run.mjs [--needs PROGRAM,...] SUITE.mjs ARGUMENTS...');
  process.exit(2);
}

const skipped = skipWithout(needed);
if (skipped) {
  console.log(`skip: ${skipped}`);
  endSkipped(missingPrograms(needed).packages);
}

// The spec reporter for people and tools/mutate.py, as the suite prints its
// cases; TAP in a file for the count of cases skipped.
const scratch = mkdtempSync(join(tmpdir(), 'strange-creature-run-'));
const tap = join(scratch, 'suite.tap');
const suite = spawn(process.execPath,
                    ['--test-reporter=spec', '--test-reporter-destination=stdout',
                     '--test-reporter=tap', `--test-reporter-destination=${tap}`, ...args],
                    { stdio: 'inherit' });
// ctest ends a suite that hangs past its limit: the suite goes with it.
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => suite.kill(signal));
}
suite.on('exit', (code, signal) => {
  let report = '';
  try {
    report = readFileSync(tap, 'utf8');
  } catch {
    // No report: the suite never started; its status says why.
  }
  rmSync(scratch, { recursive: true, force: true });
  if (code !== 0) process.exit(code ?? 1);
  if (signal) process.exit(1);
  const skips = [...report.matchAll(/^\s*ok \d+ - (.*) # SKIP ?(.*)$/gm)];
  if (skips.length === 0) process.exit(0);
  const packages = [];
  for (const [, name, reason] of skips) {
    console.log(`skip    ${name}: ${reason}`);
    packages.push(...(reason.match(/\(apt-get install ([^)]*)\)/)?.[1].split(' ') ?? []));
  }
  endSkipped(packages);
});
