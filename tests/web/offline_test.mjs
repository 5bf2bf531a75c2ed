// The site kept for offline play, where it is really put: an address with a
// query, a host that lets browsers keep its files for ten minutes, two copies
// of the site on one origin, a site rebuilt with new contents.
//
//   node offline_test.mjs SITE_DIR story/texts.hpp CMAKE WEB_SOURCE_DIR

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cp, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, serveSite } from './site.mjs';
import { WAIT_MS, expectScreen, openStory } from './story_page.mjs';
import { storyTexts } from './story_texts.mjs';

const [siteDir, textsPath, cmake, webSourceDir] = process.argv.slice(2);
const T = storyTexts(textsPath);

let browser;
const scratch = []; // folders to remove at the end

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await Promise.all(scratch.map((dir) => rm(dir, { recursive: true, force: true })));
});

async function scratchDir() {
  const dir = await mkdtemp(join(tmpdir(), 'strange-creature-offline-'));
  scratch.push(dir);
  return dir;
}

async function edit(file, from, to) {
  const text = await readFile(file, 'utf8');
  assert.ok(from.test(text), `${from} in ${file}`);
  await writeFile(file, text.replace(from, to));
}

// The next build of the site in `dir`: another title, another cache name.
async function rebuild(dir, mark) {
  await edit(join(dir, 'index.html'), /<title>/, `<title>${mark} `);
  await edit(join(dir, 'sw.js'), /(const CACHE = `[^`]*)`/, `$1-${mark}\``);
}

// A page of the site at `url` in a browser context of its own, once its
// service worker has kept the site.
async function openKept(context, url) {
  const page = await openStory(context, url, []);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.waitForFunction(
    async () => (await navigator.serviceWorker.ready).active?.state === 'activated',
    { timeout: WAIT_MS });
  return page;
}

async function withContext(body) {
  const context = await browser.createBrowserContext();
  try {
    await body(context);
  } finally {
    await context.close();
  }
}

test('offline, an address with a query still opens the story', () => withContext(async (context) => {
  const host = await serveSite(siteDir);
  const page = await openKept(context, host.url);
  await host.close();
  await page.setOfflineMode(true);
  // As a link shared on a social site, or a bookmark of one, comes back.
  await page.goto(`${host.url}?fbclid=IwAR0x`);
  await expectScreen(page, 'key', T.TEXT_OPENING);
}));

test('a new site on a host that lets browsers keep files is kept with its own files',
     () => withContext(async (context) => {
  const root = await scratchDir();
  await cp(siteDir, root, { recursive: true });
  const host = await serveSite(root, { cacheControl: 'max-age=600' }); // as GitHub Pages
  try {
    const page = await openKept(context, host.url);
    const [kept] = await page.evaluate(() => caches.keys());
    await rebuild(root, 'new');
    await page.reload();
    await page.waitForFunction(async (name) => {
      const names = await caches.keys();
      return names.length === 1 && names[0] === name;
    }, { timeout: WAIT_MS }, `${kept}-new`);
    await page.reload();
    await expectScreen(page, 'key', T.TEXT_OPENING);
    assert.match(await page.title(), /^new /, 'the new site\'s page, not the one the browser kept');
  } finally {
    await host.close();
  }
}));

test('two copies of the site on one origin keep their own offline caches',
     () => withContext(async (context) => {
  const root = await scratchDir();
  await cp(siteDir, join(root, 'stable'), { recursive: true });
  await cp(siteDir, join(root, 'beta'), { recursive: true });
  await rebuild(join(root, 'beta'), 'beta');
  const host = await serveSite(root);
  const stable = await openKept(context, `${host.url}stable/`);
  await openKept(context, `${host.url}beta/`);
  await host.close();
  await stable.setOfflineMode(true);
  await stable.reload();
  await expectScreen(stable, 'key', T.TEXT_OPENING);
}));

test('the offline cache is named after the contents of the site\'s files', async () => {
  const dir = await scratchDir();
  const list = join(dir, 'site_files.txt');
  await writeFile(list, `index.html=${join(dir, 'index.html')}\npage.js=${join(dir, 'page.js')}\n`);
  await writeFile(join(dir, 'index.html'), '<title>story</title>\n');
  const worker = async (pageScript) => {
    await writeFile(join(dir, 'page.js'), pageScript);
    execFileSync(cmake, ['-DVERSION=1.2.3', `-DFILE_LIST=${list}`,
      `-DTEMPLATE=${join(webSourceDir, 'sw.js.in')}`, `-DOUTPUT=${join(dir, 'sw.js')}`,
      '-P', join(webSourceDir, 'service_worker.cmake')]);
    return readFile(join(dir, 'sw.js'), 'utf8');
  };
  const built = await worker('play();\n');
  assert.equal(await worker('play();\n'), built, 'the same site, the same service worker');
  // The same version and names, one file changed: returning players must
  // get a new cache, or they keep the old site.
  assert.notEqual(await worker('play(); // fixed\n'), built);
});
