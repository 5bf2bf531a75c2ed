// What the web tests share: the story's page opened in the browser with a log
// of where the story waited and what the terminal held then, and waits on
// that log and on the terminal's text.

import assert from 'node:assert/strict';

export const WAIT_MS = 30000; // generous: two cores shared by several builds

// Opens the site's page; page errors, failed or foreign requests and console
// errors are added to `problems`. `setUp`, when given, runs in the page
// before the page's own scripts.
export async function openStory(browser, siteUrl, problems, setUp = null) {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 760 });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('requestfailed', (request) => problems.push(`failed: ${request.url()}`));
  page.on('request', (request) => {
    if (!request.url().startsWith(siteUrl) && !request.url().startsWith('data:'))
      problems.push(`request outside the site: ${request.url()}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()}: ${response.url()}`);
  });
  // What the terminal showed at the moment the story began to wait: it must
  // all be there before a pause or an entry, not arrive while it waits.
  await page.evaluateOnNewDocument(() => {
    window.stateLog = [];
    new MutationObserver(() => {
      const state = document.body.dataset.state;
      if (['key', 'line', 'ended'].includes(state))
        window.stateLog.push({ state, lines: window.strangeCreature.transcript() });
    }).observe(document, { subtree: true, attributeFilter: ['data-state'] });
  });
  if (setUp) await page.evaluateOnNewDocument(setUp);
  await page.goto(siteUrl);
  return page;
}

// What the terminal should hold: the texts as written (bells ring, they do not
// print) with each answer echoed where it was typed. Written spaces count.
export function screenLines(text) {
  return text.replaceAll('\x07', '').split('\n');
}

// Runs in the page: whether `met(...args)` holds, and if not, whether it
// still can. It cannot once the story waits for the player with everything
// it wrote shown (see waitsForPlayer in test_api.js): nothing changes until the
// test does something, and the test is waiting.
async function metOrStuck(met, args) {
  if (met(...args)) return { met: true };
  if (!(await window.strangeCreature?.waitsForPlayer?.())) return false;
  // What was shown last may have been what was awaited.
  return met(...args) ? { met: true } : { met: false, state: document.body.dataset.state };
}

const WAITS_FOR = {
  key: 'a key at a pause', line: 'an answer to be typed', ended: 'a key at the end',
  failed: 'nothing: it could not load the story',
};

// Waits until `met(...args)`, a function run in the page, holds. When it
// does not, `diff()` asserts what was awaited against what the page shows,
// and fails with why the wait ended: at once when the story waits for the
// player, after WAIT_MS otherwise (a guard against a page that hangs).
export async function waitForPage(page, met, args, diff) {
  let why;
  try {
    const verdict = await (await page.waitForFunction(
      `(${metOrStuck})(${met}, ${JSON.stringify(args)})`, { timeout: WAIT_MS })).jsonValue();
    if (verdict.met) return;
    why = `the page waits for ${WAITS_FOR[verdict.state]}, with all the story wrote shown`;
  } catch (error) {
    const state = await page.evaluate(() => document.body.dataset.state).catch(() => '?');
    why = `${error.message} (the page's state: ${state})`;
  }
  try {
    await diff();
  } catch (error) {
    error.message = `${why}\n${error.message}`;
    error.stack = `${why}\n${error.stack}`;
    throw error;
  }
}

// Waits until the story is in `state` with exactly `text` on the terminal
// from the moment it got there; fails with the difference otherwise.
export async function expectScreen(page, state, text) {
  const lines = screenLines(text);
  await waitForPage(page, (s, expected) => {
    const last = window.stateLog.at(-1);
    return last?.state === s && JSON.stringify(last.lines) === expected &&
           document.body.dataset.state === s;
  }, [state, JSON.stringify(lines)], async () => {
    const actual = await page.evaluate(() => window.stateLog.at(-1) ?? { state: 'none' });
    assert.deepEqual(actual, { state, lines });
  });
}

// Waits until the story is in `state` with exactly `text` on the terminal
// as it is now, whatever it held when the story began to wait.
export async function expectTerminal(page, state, text) {
  const lines = screenLines(text);
  await waitForPage(page, (s, expected) => document.body.dataset.state === s &&
    JSON.stringify(window.strangeCreature.transcript()) === expected,
  [state, JSON.stringify(lines)], async () => {
    const actual = await page.evaluate(() => ({
      state: document.body.dataset.state, lines: window.strangeCreature.transcript() }));
    assert.deepEqual(actual, { state, lines });
  });
}

// While an answer is being typed: the terminal as it is now.
export async function expectTyping(page, text) {
  await expectTerminal(page, 'line', text);
}

// A tap in the middle of the story's rows that are in sight.
export async function tapStory(page) {
  const { x, y } = await page.$eval('#terminal .xterm-screen', (e) => {
    const { left, top, width, height } = e.getBoundingClientRect();
    return { x: left + width / 2, y: top + Math.min(height, innerHeight - top) / 2 };
  });
  await page.touchscreen.tap(x, y);
}

export async function typeLine(page, answer) {
  await page.keyboard.type(answer);
  await page.keyboard.press('Enter');
}

// Key events as the browser would send them, all in one go: each of `keys`
// is a KeyboardEvent's init (key, code, modifiers), sent as a keydown to the
// terminal's input element.
export async function dispatchKeys(page, keys) {
  await page.evaluate((all) => {
    const input = document.querySelector('.xterm-helper-textarea');
    for (const init of all)
      input.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  }, keys);
}

// What a screen reader is told of a text the story writes: its lines that
// have words on them, bells and empty lines left out.
export function spokenLines(text) {
  return screenLines(text).filter((line) => line.trim() !== '');
}
