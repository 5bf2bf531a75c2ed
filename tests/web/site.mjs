// What the browser test and the benchmark share: a static server for the
// installed site on the loopback address, and headless Chromium started the
// way this machine allows (no sandbox as root, no network of its own).

import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { after, before } from 'node:test';
import puppeteer from 'puppeteer-core';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// Serves `root` on 127.0.0.1 at a free port; resolves to { url, close() }.
// Every request is recorded in `requests`. `intoHead`, when given, is put at
// the start of the page's <head>: a script there runs before the page's own,
// in a browser that a test cannot give scripts to run first. `cacheControl`
// is what the browser is told about keeping each file: 'no-cache' asks it to
// check every time; a host such as GitHub Pages lets it keep them a while.
// The paths in `missing` are answered 404, as a server without them does.
export async function serveSite(root,
                                { intoHead = '', cacheControl = 'no-cache', missing = [] } = {}) {
  const requests = [];
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    requests.push(path);
    const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
    if (!file.startsWith(normalize(root) + sep)) {
      response.writeHead(403).end();
      return;
    }
    if (missing.includes(path)) {
      response.writeHead(404).end();
      return;
    }
    try {
      let body = await readFile(file);
      if (intoHead && extname(file) === '.html')
        body = Buffer.from(String(body).replace('<head>', `<head>\n${intoHead}`));
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Cache-Control': cacheControl,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    // The browser's open connections too: a closed site answers nothing more.
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// With `scrollbars`, the browser shows scrollbars where they take room, as
// on most desktops, instead of hiding them as headless Chromium does.
export async function launchChromium({ scrollbars = false } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'strange-creature-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    pipe: true,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--mute-audio', `--user-data-dir=${profile}`,
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    await rm(profile, { recursive: true, force: true });
  };
  return browser;
}

// Headless Firefox ESR, driven over WebDriver BiDi (no driver of its own).
export async function launchFirefox() {
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.FIREFOX ?? '/usr/bin/firefox-esr',
    headless: true,
    // Firefox takes longer to start than Chromium, more so on a busy machine.
    timeout: 120000,
    extraPrefsFirefox: {
      // No updates, studies or reports: the machine has no network for them.
      'app.update.disabledForTesting': true,
      'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.reportingpolicy.firstRun': false,
    },
  });
}

// For a test file that plays the story in Chromium: the site served and the
// browser started before its tests and both stopped after them, and one list
// of the problems its pages meet (page errors, failed or foreign requests,
// console errors), for the file's last test to find empty.
export function storyInChromium(siteDir, launchOptions = {}) {
  const story = { site: null, browser: null, problems: [] };
  before(async () => {
    story.site = await serveSite(siteDir);
    story.browser = await launchChromium(launchOptions);
  });
  after(async () => {
    await story.browser?.close();
    await story.site?.close();
  });
  return story;
}
