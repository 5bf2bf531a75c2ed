// How big the web site is and how soon it shows the story: the site's size,
// each file gzip-compressed as a server would send it, and the time from the
// start of loading the page to the opening text on the terminal in headless
// Chromium, with nothing cached, as the median of several loads.
//
//   node bench/web.mjs SITE_DIR [LOADS]      (SITE_DIR from cmake --install)

import { readdir, readFile } from 'node:fs/promises';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launchChromium, serveSite } from '../tests/web/site.mjs';

const [siteDir, loadsArgument = '9'] = process.argv.slice(2);
if (!siteDir) {
  console.error('usage: node bench/web.mjs SITE_DIR [LOADS]');
  process.exit(2);
}

async function filesUnder(dir) {
  const entries = await readdir(dir, { withFileTypes: true, recursive: true });
  return entries.filter((e) => e.isFile()).map((e) => join(e.parentPath ?? e.path, e.name)).sort();
}

let rawTotal = 0;
let gzipTotal = 0;
console.log('file                           bytes    gzip -9');
for (const file of await filesUnder(siteDir)) {
  const bytes = await readFile(file);
  const compressed = gzipSync(bytes, { level: 9 }).length;
  rawTotal += bytes.length;
  gzipTotal += compressed;
  console.log(`${relative(siteDir, file).padEnd(28)} ${String(bytes.length).padStart(8)} ${String(compressed).padStart(10)}`);
}
console.log(`${'site'.padEnd(28)} ${String(rawTotal).padStart(8)} ${String(gzipTotal).padStart(10)}` +
            `  (${(gzipTotal / 1024).toFixed(1)} KiB compressed)`);

const site = await serveSite(siteDir);
const browser = await launchChromium();
const times = [];
try {
  for (let i = 0; i < Number(loadsArgument); i += 1) {
    const page = await browser.newPage();
    await page.setCacheEnabled(false);
    // A first visit: the site's service worker, kept from an earlier load,
    // would otherwise serve it.
    await page.setBypassServiceWorker(true);
    await page.goto(site.url);
    // The page marks the moment the opening text is on the terminal and the
    // first pause waits.
    await page.waitForFunction(() => performance.getEntriesByName('opening-shown').length > 0,
                               { timeout: 60000 });
    times.push(await page.evaluate(() => performance.getEntriesByName('opening-shown')[0].startTime));
    await page.close();
  }
} finally {
  await browser.close();
  await site.close();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`load to opening text: median ${median.toFixed(0)} ms over ${times.length} loads ` +
            `(fastest ${times[0].toFixed(0)} ms, slowest ${times.at(-1).toFixed(0)} ms), loopback server, no cache`);
