// The story on the screens people open it on, in Chromium's device
// emulation: laptops played with keys, a tablet and phones (upright and
// sideways) played with taps and text from an on-screen keyboard. On each, a
// whole course; at every pause and entry the row being typed is in sight,
// the page is no wider than the screen and the type is legible; an on-screen
// keyboard opening at a menu; a click beside the story, then a key; and the
// story played again with the server gone, from what the first visit kept.
// Whatever the screen, nothing of the page is taken away: what does not fit
// beside the story is below it.
// A screenshot of each screen at its first menu is kept in SCREENSHOT_DIR.
//
//   node screens_test.mjs SITE_DIR story/texts.hpp SCREENSHOT_DIR

import assert from 'node:assert/strict';
import { cp, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { gzipSync } from 'node:zlib';
import { launchChromium, serveSite } from './site.mjs';
import { WAIT_MS, expectTerminal, tapStory } from './story_page.mjs';
import { storyTexts, upToFirstMenu } from './story_texts.mjs';

const [siteDir, textsPath, screenshotDir] = process.argv.slice(2);
const T = storyTexts(textsPath);

const MIN_FONT_PX = 14; // CSS pixels
const MIN_CELL_PX = 7; // screen pixels
const SITE_BUDGET_BYTES = 150 * 1024; // gzip-compressed

const SCREENS = [
  { name: 'laptop', width: 1366, height: 657, scale: 1, course: 'keep_feed' },
  { name: 'small-laptop', width: 1280, height: 600, scale: 1, course: 'burn' },
  { name: 'tablet', width: 820, height: 1180, scale: 2, touch: true, course: 'wrap' },
  { name: 'phone', width: 390, height: 844, scale: 3, touch: true, course: 'keep_yuck' },
  { name: 'small-phone', width: 360, height: 640, scale: 3, touch: true, course: 'keep_feed' },
  { name: 'phone-sideways', width: 844, height: 390, scale: 3, touch: true, course: 'burn' },
  // A 1280x1024 window zoomed in to 400 %.
  { name: 'zoomed-in', width: 320, height: 256, scale: 4, course: 'keep_yuck' },
];

// Each step shows texts, or waits at a pause or an entry (with its answer).
const PAUSE = { pause: true };
const COURSES = {
  keep_feed: [T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '2' }, T.TEXT_KEEP, T.TEXT_FOOD_MENU,
    { line: '1' }, T.TEXT_ATE_WELL, T.TEXT_CLEAR, PAUSE],
  keep_yuck: [T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '2' }, T.TEXT_KEEP, T.TEXT_FOOD_MENU,
    { line: '2' }, T.TEXT_YUCK, T.TEXT_CREATURE_GONE, PAUSE, T.TEXT_THE_END, PAUSE],
  burn: [T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '1' }, T.TEXT_DISPOSAL_PROMPT,
    T.TEXT_DISPOSAL_MENU, { line: '1' }, T.TEXT_BURN, T.TEXT_CREATURE_GONE, PAUSE,
    T.TEXT_THE_END, PAUSE],
  wrap: [T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '1' }, T.TEXT_DISPOSAL_PROMPT,
    T.TEXT_DISPOSAL_MENU, { line: '2' }, T.TEXT_WRAP, T.TEXT_CREATURE_GONE, PAUSE,
    T.TEXT_THE_END, PAUSE],
};

let browser;

before(async () => {
  assert.equal(Object.keys(T).length, 14, 'all fourteen texts read from the source');
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

// What can be seen, in the page's coordinates, and where the cursor and the
// terminal are in it.
function measure() {
  const viewport = window.visualViewport;
  const seen = { top: viewport.offsetTop, bottom: viewport.offsetTop + viewport.height,
    left: viewport.offsetLeft, right: viewport.offsetLeft + viewport.width };
  const box = (element) => {
    if (!element) return null;
    const { top, bottom, left, right } = element.getBoundingClientRect();
    return { top, bottom, left, right };
  };
  const size = window.strangeCreature.size();
  const rows = document.querySelector('#terminal .xterm-rows');
  return {
    seen,
    cursor: box(rows.querySelector('.xterm-cursor')),
    terminal: box(document.querySelector('#terminal .xterm')),
    pageWidth: document.documentElement.scrollWidth,
    windowWidth: window.innerWidth,
    size,
    fontPx: parseFloat(getComputedStyle(rows).fontSize),
    cellCssPx: document.querySelector('#terminal .xterm-screen').getBoundingClientRect().width /
               size.columns,
    scale: window.devicePixelRatio,
  };
}

function inside(inner, outer) {
  return inner && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5 &&
         inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;
}

// The checks at every pause and entry: the row being typed (the cursor's) and
// the whole terminal inside what can be seen, the page no wider than the
// screen, the type and the cells big enough. Waits for the terminal to settle
// after a change of size.
async function expectFitted(page, width) {
  try {
    await page.waitForFunction(() => {
      const m = window.fitCheck.measure();
      return window.fitCheck.inside(m.cursor, m.seen) && window.fitCheck.inside(m.terminal, m.seen);
    }, { timeout: WAIT_MS });
  } catch {
    // Says what was out of sight below.
  }
  const m = await page.evaluate(() => window.fitCheck.measure());
  assert.ok(inside(m.cursor, m.seen), `cursor ${JSON.stringify(m.cursor)} in ${JSON.stringify(m.seen)}`);
  assert.ok(inside(m.terminal, m.seen), `terminal ${JSON.stringify(m.terminal)} in ${JSON.stringify(m.seen)}`);
  assert.equal(m.windowWidth, width, 'the page is laid out as wide as the screen, not zoomed out');
  assert.ok(m.pageWidth <= width, `page ${m.pageWidth} px wide on a ${width} px screen`);
  assert.ok(m.size.columns <= 80, `${m.size.columns} columns`);
  assert.ok(m.fontPx >= MIN_FONT_PX, `type of ${m.fontPx} px`);
  assert.ok(m.cellCssPx * m.scale >= MIN_CELL_PX, `cells ${m.cellCssPx * m.scale} screen px wide`);
  return m;
}

// The on-screen keyboard as the page asks for it: a text keyboard with an
// Enter key, nothing corrected or capitalised; none at a pause.
async function keyboardWanted(page) {
  return page.evaluate(() => {
    const input = document.querySelector('#terminal textarea');
    return {
      focused: document.activeElement === input,
      inputMode: input.inputMode,
      enterKeyHint: input.enterKeyHint,
      autocorrect: input.getAttribute('autocorrect'),
      autocapitalize: input.getAttribute('autocapitalize'),
      autocomplete: input.getAttribute('autocomplete'),
      spellcheck: input.spellcheck,
    };
  });
}
const TYPING_KEYBOARD = { focused: true, inputMode: 'text', enterKeyHint: 'enter', autocorrect: 'off',
  autocapitalize: 'off', autocomplete: 'off', spellcheck: false };

// Text from an on-screen keyboard: it arrives without key events.
async function insertText(page, text) {
  const cdp = await page.createCDPSession();
  await cdp.send('Input.insertText', { text });
  await cdp.detach();
}

function viewportOf(screen, height = screen.height) {
  return { width: screen.width, height, deviceScaleFactor: screen.scale, isMobile: !!screen.touch,
    hasTouch: !!screen.touch, isLandscape: screen.width > screen.height };
}

// Every part of the page is there on every screen, whole (not cut short),
// and where scrolling reaches it: the heading, the help for this device in
// both languages, the links, and at the end the notice and its button.
async function expectNothingRemoved(page, screen) {
  const missing = await page.evaluate((touch) => {
    const parts = ['h1', `#help .${touch ? 'touch' : 'keys'}`,
      `#help .${touch ? 'touch' : 'keys'} [lang="en"]`, 'footer a[href="LICENSE.txt"]',
      'footer a[href="vendor/xterm-LICENSE.txt"]'];
    if (document.body.dataset.state === 'ended')
      parts.push(`#end .${touch ? 'touch' : 'keys'}`, `#end .${touch ? 'touch' : 'keys'} [lang="en"]`, '#again');
    const scroller = document.scrollingElement;
    const problems = [];
    for (const selector of parts) {
      const element = document.querySelector(selector);
      const box = element?.getBoundingClientRect();
      if (!box || element.getClientRects().length === 0 || box.width === 0 || box.height === 0) {
        problems.push(`${selector}: not shown`);
        continue;
      }
      if (box.bottom + scroller.scrollTop > scroller.scrollHeight + 0.5 ||
          box.right + scroller.scrollLeft > scroller.scrollWidth + 0.5 || box.top + scroller.scrollTop < 0)
        problems.push(`${selector}: out of reach`);
      // Cut off by a box around it that does not scroll to it.
      for (let outer = element.parentElement; outer; outer = outer.parentElement) {
        const style = getComputedStyle(outer);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        if (outer.scrollWidth > outer.clientWidth + 1 && style.overflowX !== 'auto' &&
            style.overflowX !== 'scroll' && outer !== document.documentElement && outer !== document.body)
          problems.push(`${selector}: cut off by ${outer.tagName.toLowerCase()}#${outer.id}`);
      }
    }
    return problems;
  }, !!screen.touch);
  assert.deepEqual(missing, [], `on ${screen.name}`);
}

// A click (a tap on a touch screen) on the heading, beside the story, then a
// key: the key reaches the story. On a short screen the heading may be below
// the story, reached by scrolling; the key brings the story back into view.
async function clickBesideThenKey(page, screen, shown) {
  await page.$eval('h1', (e) => e.scrollIntoView({ block: 'nearest' }));
  const heading = await page.$eval('h1', (e) => {
    const { left, top, width, height } = e.getBoundingClientRect();
    return { x: left + width / 2, y: top + height / 2 };
  });
  if (screen.touch) await page.touchscreen.tap(heading.x, heading.y);
  else await page.mouse.click(heading.x, heading.y);
  // The click gives the keys back to the terminal.
  await page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA', { timeout: WAIT_MS });
  await expectTerminal(page, 'key', shown);
  await page.keyboard.press('KeyX');
}

// The opening, then the course: keys on a laptop; on a touch screen taps at
// the pauses, and at the entries a tap that asks for the on-screen keyboard
// and the answer as text from it. At the first entry the keyboard's arrival
// is played out: the visible height halves while the answer is typed.
async function playCourse(page, screen, diagnostics) {
  let shown = T.TEXT_OPENING;
  await expectTerminal(page, 'key', shown);
  diagnostics.push(await expectFitted(page, screen.width));
  await expectNothingRemoved(page, screen);
  // The help says what to do with what the device has.
  assert.match(await page.$eval('#help', (e) => e.innerText), screen.touch ? /タップ/ : /キーを押す/);
  await clickBesideThenKey(page, screen, shown);
  let entries = 0;
  let pauses = 0;
  for (const step of COURSES[screen.course]) {
    if (typeof step === 'string') {
      shown += step;
    } else if (step.pause) {
      await expectTerminal(page, 'key', shown);
      await expectFitted(page, screen.width);
      pauses += 1;
      if (screen.touch) {
        assert.equal((await keyboardWanted(page)).inputMode, 'none', 'no keyboard at a pause');
        await tapStory(page);
      } else if (pauses === 1) {
        // A key that reaches the page with the terminal out of focus.
        await page.evaluate(() => document.activeElement.blur());
        await page.keyboard.press('Space');
      } else {
        await page.keyboard.press('Enter');
      }
    } else {
      await expectTerminal(page, 'line', shown);
      await expectFitted(page, screen.width);
      entries += 1;
      if (entries === 1) await page.screenshot({ path: join(screenshotDir, `screen-${screen.name}.png`) });
      if (!screen.touch) {
        await page.keyboard.type(step.line);
        await page.keyboard.press('Enter');
      } else {
        // The focus gone from the input (the keyboard put away): a tap brings it back.
        await page.evaluate(() => document.activeElement.blur());
        await tapStory(page);
        await page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA',
                                   { timeout: WAIT_MS });
        assert.deepEqual(await keyboardWanted(page), TYPING_KEYBOARD);
        if (entries === 1) {
          await page.setViewport(viewportOf(screen, Math.round(screen.height / 2)));
          diagnostics.push(await expectFitted(page, screen.width));
          await insertText(page, step.line);
          await expectTerminal(page, 'line', `${shown}${step.line}`);
          await expectFitted(page, screen.width);
          await page.screenshot({ path: join(screenshotDir, `screen-${screen.name}-keyboard.png`) });
          await page.keyboard.press('Enter'); // the keyboard's Enter key
          await page.setViewport(viewportOf(screen)); // and the keyboard goes
        } else {
          await insertText(page, `${step.line}\n`); // Enter as a line break of the text
        }
      }
      shown += `${step.line}\n`;
    }
  }
  await expectTerminal(page, 'ended', shown);
  await expectFitted(page, screen.width);
  await expectNothingRemoved(page, screen);
  // The button to play again is there to be pressed.
  const again = await page.$eval('#again', (e) => {
    const { top, bottom } = e.getBoundingClientRect();
    return { top, bottom, seen: visualViewport.height };
  });
  assert.ok(again.top >= 0 && again.bottom <= again.seen, `play-again button at ${JSON.stringify(again)}`);
  if (screen.touch) {
    const { x, y } = await page.$eval('#again', (e) => {
      const { left, top, width, height } = e.getBoundingClientRect();
      return { x: left + width / 2, y: top + height / 2 };
    });
    await page.touchscreen.tap(x, y);
    await expectTerminal(page, 'key', T.TEXT_OPENING);
  }
}

for (const screen of SCREENS) {
  test(`${screen.name} ${screen.width}x${screen.height}${screen.touch ? ' touch' : ''}`, async (t) => {
    const site = await serveSite(siteDir);
    const context = await browser.createBrowserContext();
    try {
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
      });
      await page.evaluateOnNewDocument(`window.fitCheck = { measure: ${measure}, inside: ${inside} };`);
      await page.setViewport(viewportOf(screen));
      await page.goto(site.url);
      const diagnostics = [];
      await playCourse(page, screen, diagnostics);
      for (const m of diagnostics) {
        t.diagnostic(`${m.seen.right - m.seen.left}x${m.seen.bottom - m.seen.top}: ` +
                     `${m.size.columns} columns x ${m.size.rows} rows, type ${m.fontPx} px, ` +
                     `cells ${m.cellCssPx.toFixed(1)} CSS px (${(m.cellCssPx * m.scale).toFixed(1)} ` +
                     'screen px)');
      }

      // Offline: the first visit kept the site; the server is gone.
      await page.waitForFunction(
        async () => (await navigator.serviceWorker.ready).active?.state === 'activated',
        { timeout: WAIT_MS });
      await site.close();
      await page.setOfflineMode(true);
      await page.reload();
      await expectTerminal(page, 'key', T.TEXT_OPENING);
      await page.keyboard.press('KeyQ');
      await expectTerminal(page, 'line', upToFirstMenu(T));
      await page.keyboard.type('3');
      await page.keyboard.press('Enter');
      await expectTerminal(page, 'ended', `${upToFirstMenu(T)}3\n`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await site.close();
    }
  });
}

test('a phone turned while an answer is typed: Backspace still takes back what was typed', async () => {
  const site = await serveSite(siteDir);
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.evaluateOnNewDocument(`window.fitCheck = { measure: ${measure}, inside: ${inside} };`);
    const upright = SCREENS.find((s) => s.name === 'phone');
    const sideways = SCREENS.find((s) => s.name === 'phone-sideways');
    await page.setViewport(viewportOf(sideways));
    await page.goto(site.url);
    await expectTerminal(page, 'key', T.TEXT_OPENING);
    await tapStory(page);
    const menu = upToFirstMenu(T);
    await expectTerminal(page, 'line', menu);
    await insertText(page, '31');
    await expectTerminal(page, 'line', `${menu}31`);
    const before = await expectFitted(page, sideways.width);
    // Smaller type and fewer columns: the long lines above wrap, and the
    // answer's row moves down the terminal's buffer.
    await page.setViewport(viewportOf(upright));
    const turned = await expectFitted(page, upright.width);
    assert.notEqual(turned.size.columns, before.size.columns);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await expectTerminal(page, 'line', menu);
    await insertText(page, '2\n');
    await expectTerminal(page, 'line', `${menu}2\n${T.TEXT_KEEP}${T.TEXT_FOOD_MENU}`);
  } finally {
    await context.close();
    await site.close();
  }
});

// A page of the site, in a browser context of its own, once the site's
// service worker has kept the site.
async function openKept(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  await expectTerminal(page, 'key', T.TEXT_OPENING);
  await page.waitForFunction(
    async () => (await navigator.serviceWorker.ready).active?.state === 'activated',
    { timeout: WAIT_MS });
  return page;
}

test('the site can be installed as an app: its manifest and icons pass the browser\'s checks', async () => {
  const site = await serveSite(siteDir);
  // Not in a private context of its own: nothing is installed from one.
  const page = await openKept(browser.defaultBrowserContext(), site.url);
  try {
    const cdp = await page.createCDPSession();
    const manifest = await cdp.send('Page.getAppManifest', {});
    assert.deepEqual(manifest.errors, []);
    assert.equal(JSON.parse(manifest.data).name, '変な生物 (strange-creature)');
    assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);
  } finally {
    await page.close();
    await site.close();
  }
});

test('a new site replaces the one kept for offline play, and its cache', async () => {
  const root = await mkdtemp(join(tmpdir(), 'strange-creature-site-'));
  await cp(siteDir, root, { recursive: true });
  const site = await serveSite(root);
  const context = await browser.createBrowserContext();
  try {
    const page = await openKept(context, site.url);
    const cacheNames = () => page.evaluate(() => caches.keys());
    const [kept] = await cacheNames();
    assert.match(kept, /^strange-creature /);
    // The next build: another page, so another cache name.
    const index = join(root, 'index.html');
    await writeFile(index, (await readFile(index, 'utf8')).replace('<title>', '<title>new '));
    const worker = join(root, 'sw.js');
    await writeFile(worker, (await readFile(worker, 'utf8')).replace(/(const CACHE = `[^`]*)`/, '$1-new`'));
    await page.reload();
    await page.waitForFunction(async (old) => {
      const names = await caches.keys();
      return names.length === 1 && names[0] === `${old}-new`;
    }, { timeout: WAIT_MS }, kept);
    await page.reload();
    await expectTerminal(page, 'key', T.TEXT_OPENING);
    assert.match(await page.title(), /^new /);
  } finally {
    await context.close();
    await site.close();
    await rm(root, { recursive: true, force: true });
  }
});

test('a browser without service workers still plays the story', async () => {
  const site = await serveSite(siteDir);
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    // As on a plain http:// site elsewhere than this machine.
    await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serviceWorker; });
    await page.goto(site.url);
    await expectTerminal(page, 'key', T.TEXT_OPENING);
    assert.equal(await page.evaluate(() => 'serviceWorker' in navigator), false);
    await page.keyboard.press('KeyQ');
    await expectTerminal(page, 'line', upToFirstMenu(T));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await site.close();
  }
});

test('the site stays under 150 KB gzip-compressed', async () => {
  const entries = await readdir(siteDir, { withFileTypes: true, recursive: true });
  let total = 0;
  for (const entry of entries.filter((e) => e.isFile())) {
    total += gzipSync(await readFile(join(entry.parentPath ?? entry.path, entry.name)), { level: 9 }).length;
  }
  assert.ok(total < SITE_BUDGET_BYTES, `${total} bytes`);
});
