// The whole course in the three browser engines: Chromium, Firefox ESR
// (puppeteer-core over WebDriver BiDi) and WebKitGTK, Safari's engine
// (Debian's WebKitWebDriver and its MiniBrowser, plain WebDriver over HTTP,
// under a virtual X server). In each: key presses, Backspace taking back an
// answer, the answers, the end and what it offers, the story read out, one
// scrollbar, playing again, and no page errors.
//
//   node engines_test.mjs SITE_DIR story/texts.hpp

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { after, before, test } from 'node:test';
import { skipWithout } from './needs.mjs';
import { launchChromium, launchFirefox, serveSite } from './site.mjs';
import { WAIT_MS, screenLines, spokenLines } from './story_page.mjs';
import { storyTexts, upToFirstMenu } from './story_texts.mjs';

const [siteDir, textsPath] = process.argv.slice(2);
const T = storyTexts(textsPath);

// Put before the page's own scripts: what went wrong in the page, in every
// engine alike (classic WebDriver has no events for it).
const RECORD_PROBLEMS = `<script>
window.pageProblems = [];
addEventListener('error', (event) => {
  const target = event.target;
  pageProblems.push(target === window ? 'error: ' + event.message
    : 'not loaded: ' + (target.src || target.href));
}, true);
addEventListener('unhandledrejection', (event) => pageProblems.push('rejected: ' + event.reason));
const consoleError = console.error;
console.error = (...parts) => { pageProblems.push('console error: ' + parts.join(' ')); consoleError(...parts); };
</script>`;

let site;
before(async () => {
  site = await serveSite(siteDir, { intoHead: RECORD_PROBLEMS });
});
after(async () => {
  await site?.close();
});

// A browser driven by puppeteer-core: Chromium over its own protocol,
// Firefox over WebDriver BiDi.
async function puppeteerEngine(launch) {
  const browser = await launch();
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.setViewport({ width: 900, height: 760 });
  return {
    version: await browser.version(),
    open: (url) => page.goto(url),
    run: (fn, ...args) => page.evaluate(fn, ...args),
    press: (key) => page.keyboard.press(key),
    problems: () => problems,
    close: () => browser.close(),
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once `check` does, polling; fails with `what` after WAIT_MS.
async function until(check, what) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const result = await check();
    if (result) return result;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A child process that is ended with the test, whatever happens.
function start(command, args, options) {
  const child = spawn(command, args, options);
  child.exited = new Promise((resolve) => child.once('exit', resolve));
  child.on('error', () => {});
  return child;
}

// WebDriver's codes for the keys the course presses.
const WEBDRIVER_KEYS = { Enter: '\uE007', Backspace: '\uE003', Tab: '\uE004' };

// WebKitGTK: Debian's WebKitWebDriver starts its MiniBrowser in an X server
// of the test's own.
async function webkitEngine() {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', () => reject(new Error('Xvfb did not start')));
  });
  const port = await freePort();
  const driver = start('WebKitWebDriver', [`--port=${port}`],
                       { env: { ...process.env, DISPLAY: `:${display}` }, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  async function call(method, path, body) {
    const response = await fetch(base + path, {
      method, headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const { value } = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${value?.message ?? response.status}`);
    return value;
  }
  async function stop() {
    driver.kill();
    xvfb.kill();
    await Promise.all([driver.exited, xvfb.exited]);
  }
  try {
    await until(() => call('GET', '/status').then((status) => status.ready, () => false),
                'WebKitWebDriver to listen');
    const { sessionId, capabilities } = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {
        binary: process.env.WEBKIT_BROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
        args: ['--automation'],
      } } },
    });
    const session = `/session/${sessionId}`;
    await call('POST', `${session}/window/rect`, { width: 900, height: 760 });
    return {
      version: `${capabilities.browserName} ${capabilities.browserVersion}`,
      open: (url) => call('POST', `${session}/url`, { url }),
      run: (fn, ...args) => call('POST', `${session}/execute/sync`,
                                 { script: `return (${fn})(...arguments);`, args }),
      press: (key) => {
        const value = WEBDRIVER_KEYS[key] ?? key;
        return call('POST', `${session}/actions`, { actions: [{
          type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }],
        }] });
      },
      problems: () => [],
      close: async () => {
        await call('DELETE', session).catch(() => {});
        await stop();
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Where the story is, what the terminal holds, and what was read out.
function storyNow() {
  return {
    state: document.body.dataset.state,
    lines: window.strangeCreature?.transcript() ?? [],
    endShown: !document.getElementById('end').hidden,
    announced: [...document.querySelectorAll('#reader p')].flatMap((p) => p.textContent.split('\n')),
  };
}

// Waits for the story to be in `state` with `text` on the terminal; fails
// at once when the story waits for the player with all it wrote shown
// (waitsForPlayer in test_api.js) and the terminal shows something else.
async function expectStory(engine, state, text) {
  const lines = screenLines(text);
  const met = () => now.state === state && JSON.stringify(now.lines) === JSON.stringify(lines);
  let now;
  let stuck = false;
  try {
    await until(async () => {
      now = await engine.run(storyNow);
      if (met()) return true;
      stuck = await engine.run(() => window.strangeCreature?.waitsForPlayer?.() ?? false) === true;
      if (!stuck) return false;
      now = await engine.run(storyNow);
      if (met()) return true;
      throw new Error('stuck');
    }, `${state}`);
  } catch (error) {
    try {
      assert.deepEqual({ state: now?.state, lines: now?.lines }, { state, lines });
    } catch (difference) {
      const why = stuck ? `the page waits for the player (${now.state}), with all the story ` +
        'wrote shown' : error.message;
      difference.message = `${why}\n${difference.message}`;
      difference.stack = `${why}\n${difference.stack}`;
      throw difference;
    }
  }
  return now;
}

// Scrollbars that take room inside the terminal: xterm.js draws its own.
function nativeScrollbars() {
  return [...document.querySelectorAll('#terminal, #terminal *')].filter((element) => {
    const style = getComputedStyle(element);
    return element.offsetWidth - element.clientWidth - parseFloat(style.borderLeftWidth) -
           parseFloat(style.borderRightWidth) > 0.5 && style.display !== 'inline';
  }).map((element) => element.className);
}

async function playTheCourse(engine, t) {
  await engine.open(site.url);
  t.diagnostic(engine.version);
  await expectStory(engine, 'key', T.TEXT_OPENING);
  await engine.press('x');
  const firstMenu = upToFirstMenu(T);
  await expectStory(engine, 'line', firstMenu);
  await engine.press('3');
  await engine.press('1');
  await expectStory(engine, 'line', `${firstMenu}31`);
  await engine.press('Backspace');
  await engine.press('Backspace');
  await expectStory(engine, 'line', firstMenu);
  await engine.press('2');
  await engine.press('Enter');
  const foodMenu = `${firstMenu}2\n${T.TEXT_KEEP}${T.TEXT_FOOD_MENU}`;
  await expectStory(engine, 'line', foodMenu);
  await engine.press('2');
  await engine.press('Enter');
  const gone = `${foodMenu}2\n${T.TEXT_YUCK}${T.TEXT_CREATURE_GONE}`;
  await expectStory(engine, 'key', gone);
  await engine.press(' ');
  await expectStory(engine, 'key', gone + T.TEXT_THE_END);
  await engine.press('q');
  const end = await expectStory(engine, 'ended', gone + T.TEXT_THE_END);
  assert.equal(end.endShown, true, 'the end offers to play again');
  // Every line of the course was read out, the answers too, then the notice.
  const told = [T.TEXT_OPENING, T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, '2', T.TEXT_KEEP,
    T.TEXT_FOOD_MENU, '2', T.TEXT_YUCK, T.TEXT_CREATURE_GONE, T.TEXT_THE_END].flatMap(spokenLines);
  assert.deepEqual(end.announced.slice(0, told.length), told);
  assert.deepEqual(await engine.run(nativeScrollbars), [], 'no scrollbar but xterm.js\'s');

  await engine.press('Enter');
  const again = await expectStory(engine, 'key', T.TEXT_OPENING);
  assert.equal(again.endShown, false);
  assert.deepEqual(again.announced, spokenLines(T.TEXT_OPENING));
  await engine.press('x');
  await expectStory(engine, 'line', firstMenu);
  await engine.press('3');
  await engine.press('Enter');
  await expectStory(engine, 'ended', `${firstMenu}3\n`);
  assert.deepEqual([...await engine.run(() => window.pageProblems), ...engine.problems()], []);
}

// Each engine, and the programs it needs: an engine that is missing skips.
const ENGINES = {
  Chromium: [() => puppeteerEngine(launchChromium), ['chromium']],
  'Firefox ESR': [() => puppeteerEngine(launchFirefox), ['firefox-esr']],
  WebKitGTK: [webkitEngine, ['WebKitWebDriver', 'Xvfb']],
};

for (const [name, [launch, needed]] of Object.entries(ENGINES)) {
  test(`the whole course in ${name}`, { skip: skipWithout(needed) }, async (t) => {
    const engine = await launch();
    try {
      await playTheCourse(engine, t);
    } finally {
      await engine.close();
    }
  });
}
