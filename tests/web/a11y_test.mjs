// The page for players who cannot see it or use no mouse, in headless
// Chromium: what a screen reader is told during two whole courses (what a
// real one says of it is orca_test.mjs's) and when the story cannot be
// loaded, the log's lines as its reading keys find them, the keyboard's way
// out of the story and Tab at the end, axe-core's rules, and one scrollbar
// with the browser's own scrollbars shown.
//
//   node a11y_test.mjs SITE_DIR story/texts.hpp

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AxePuppeteer } from '@axe-core/puppeteer';
import { serveSite, storyInChromium } from './site.mjs';
import {
  WAIT_MS, expectScreen, expectTyping, openStory, spokenLines, typeLine,
} from './story_page.mjs';
import { storyTexts, upToFirstMenu } from './story_texts.mjs';

const [siteDir, textsPath] = process.argv.slice(2);
const T = storyTexts(textsPath);

// Scrollbars shown, as on most desktops: they must not add one of their own.
const story = storyInChromium(siteDir, { scrollbars: true });


// Everything in the page's live log, one list of lines for each paragraph
// in the order they were added (emptied with the log), and how many there
// were each time the story began to wait.
function recordAnnouncements() {
  window.announced = [];
  window.announcedAtWait = [];
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') {
        const state = document.body.dataset.state;
        if (['key', 'line', 'ended'].includes(state))
          window.announcedAtWait.push({ state, count: window.announced.length });
      } else if (record.target.id === 'reader') {
        if (record.removedNodes.length > 0) window.announced = [];
        for (const node of record.addedNodes) window.announced.push(node.textContent.split('\n'));
      }
    }
  }).observe(document, { subtree: true, childList: true, attributeFilter: ['data-state'] });
}

function openRecorded() {
  return openStory(story.browser, story.site.url, story.problems, recordAnnouncements);
}

// The lines of the notice at the end for someone at a keyboard.
async function endNotice(page) {
  return page.$eval('#end .keys', (e) => e.textContent.split('\n'));
}

// Waits for the story to wait in `state` with `shown` on the terminal; by
// then exactly `expected` has been announced, in order, all of it before the
// story began to wait.
async function expectAnnounced(page, state, shown, expected) {
  await expectScreen(page, state, shown);
  const { announced, atWait } = await page.evaluate(() => ({
    announced: window.announced, atWait: window.announcedAtWait.at(-1),
  }));
  assert.deepEqual(announced, expected);
  assert.deepEqual(atWait, { state, count: expected.length }, 'all of it before the story waited');
}

// A course played with keys: each step shows a text, or waits at a pause
// (`key`) or at an entry (`line`, typed with a mistake taken back first).
// Each time the story waits, what it wrote since it last waited (with the
// answer that led to it) has been added to the log as one paragraph; at the
// end, with the page's notice.
async function playAnnounced(page, steps) {
  let shown = T.TEXT_OPENING;
  const expected = [];
  let step = spokenLines(T.TEXT_OPENING);
  const waitsAt = async (state) => {
    if (step.length > 0) expected.push(step);
    step = [];
    await expectAnnounced(page, state, shown, expected);
  };
  for (const next of steps) {
    if (typeof next === 'string') {
      shown += next;
      step.push(...spokenLines(next));
    } else if (next.key) {
      await waitsAt('key');
      await page.keyboard.press(next.key);
    } else {
      await waitsAt('line');
      await page.keyboard.type('9');
      await expectTyping(page, `${shown}9`);
      await page.keyboard.press('Backspace');
      await typeLine(page, next.line);
      shown += `${next.line}\n`;
      step.push(next.line);
    }
  }
  step.push(...await endNotice(page));
  await waitsAt('ended');
  return expected;
}

// The page's accessibility tree as Chromium holds it: role, name, live
// politeness and children of each node, and whether it is left out of what
// assistive technology is told.
async function accessibilityTree(page) {
  const cdp = await page.createCDPSession();
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.map((node) => ({
    id: node.nodeId,
    ignored: node.ignored,
    role: node.role?.value,
    name: node.name?.value ?? '',
    live: node.properties?.find((p) => p.name === 'live')?.value.value ?? 'off',
    children: node.childIds ?? [],
  }));
}

// The page's live regions, with the text each holds (one line for each
// piece of text).
async function liveRegions(page) {
  const tree = await accessibilityTree(page);
  const byId = new Map(tree.map((node) => [node.id, node]));
  const textUnder = (node) => {
    if (node.role === 'StaticText') return [node.name];
    return node.children.flatMap((id) => (byId.has(id) ? textUnder(byId.get(id)) : []));
  };
  return tree.filter((node) => !node.ignored && node.live !== 'off')
    .map(({ role, live, name, ...node }) => ({ role, live, name, text: textUnder(node).join('\n') }));
}

// The log's paragraphs as the accessibility tree holds them, each as its
// lines: what the screen reader's own reading keys go through, line by line.
async function logParagraphs(page) {
  const tree = await accessibilityTree(page);
  const byId = new Map(tree.map((node) => [node.id, node]));
  const textUnder = (node) => (node.role === 'StaticText' ? node.name
    : node.children.map((id) => (byId.has(id) ? textUnder(byId.get(id)) : '')).join(''));
  const log = tree.find((node) => node.role === 'log');
  return log.children.map((id) => textUnder(byId.get(id)).split('\n'));
}

test('a screen reader is told every line of two whole courses, a step at a time', async () => {
  const page = await openRecorded();
  const first = await playAnnounced(page, [{ key: 'x' }, T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU,
    { line: '2' }, T.TEXT_KEEP, T.TEXT_FOOD_MENU, { line: '1' }, T.TEXT_ATE_WELL, T.TEXT_CLEAR,
    { key: 'Enter' }]);
  // One live region, the log, polite and unnamed, holding the course, its
  // lines apart; the terminal has none.
  const regions = await liveRegions(page);
  assert.deepEqual(regions.map(({ role, live, name }) => ({ role, live, name })),
                   [{ role: 'log', live: 'polite', name: '' }]);
  const words = (text) => text.replace(/\s+/g, ' ').trim();
  assert.equal(words(regions[0].text), words(first.flat().join(' ')));
  // Read back, each step's lines are lines, not one run of words.
  assert.deepEqual(await logParagraphs(page), first);
  // The terminal's own rows are out of the accessibility tree: the story's
  // words are there once, in the log. Its input is named in the page's words.
  const tree = await accessibilityTree(page);
  const told = tree.filter((node) => !node.ignored);
  assert.equal(told.filter((node) => node.role === 'StaticText' && node.name.includes('クリアーー'))
                 .length, 1);
  assert.deepEqual(told.filter((node) => node.role === 'textbox').map((node) => node.name),
                   ['お話 (the story)']);

  // Played again: the log starts afresh, and the second course is told too.
  await page.keyboard.press('Enter');
  await playAnnounced(page, [{ key: 'Tab' }, T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '1' },
    T.TEXT_DISPOSAL_PROMPT, T.TEXT_DISPOSAL_MENU, { line: '1' }, T.TEXT_BURN,
    T.TEXT_CREATURE_GONE, { key: 'Escape' }, T.TEXT_THE_END, { key: 'q' }]);
  assert.equal((await liveRegions(page))[0].text.includes('クリアーー'), false,
               'the first course is gone from the log');
  await page.close();
});

test('a story that cannot be loaded: the page says so, and so does the screen reader', async () => {
  const site = await serveSite(siteDir, { missing: ['/strange-creature.wasm'] });
  const problems = [];
  try {
    const page = await openStory(story.browser, site.url, problems);
    await page.waitForFunction(() => document.body.dataset.state === 'failed', { timeout: WAIT_MS });
    const message = 'お話を読み込めませんでした。 (The story could not be loaded.)';
    assert.deepEqual(await page.evaluate(() => window.strangeCreature.transcript()), [message, '']);
    assert.deepEqual(await liveRegions(page),
                     [{ role: 'log', live: 'polite', name: '', text: message }]);
    await page.close();
  } finally {
    await site.close();
  }
  // The page met no problem but the missing file (the browser's console
  // names only its status).
  assert.ok(problems.includes(`404: ${site.url}strange-creature.wasm`), problems.join('\n'));
  assert.deepEqual(problems.filter((problem) => !/\/strange-creature\.wasm$|status of 404/.test(problem)),
                   []);
});

test('Ctrl+C at an entry: the interrupted answer is read out, then the end', async () => {
  const page = await openRecorded();
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await page.keyboard.type('2');
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyC');
  await page.keyboard.up('Control');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}2^C`);
  const expected = [spokenLines(T.TEXT_OPENING),
    [...spokenLines(T.TEXT_ENCOUNTER), ...spokenLines(T.TEXT_FIRST_MENU)],
    ['2^C', ...await endNotice(page)]];
  assert.deepEqual(await page.evaluate(() => window.announced), expected);
  await page.close();
});

const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e.id ? `#${e.id}` : e.getAttribute('href') ?? e.className;
});

test('keyboard alone: Tab is the story\'s in play, Ctrl+. lets it leave, Tab at the end reaches the button and links', async () => {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  assert.equal(await focused(page), 'xterm-helper-textarea');
  // The way out at the opening's pause: neither Ctrl+. nor the Tab after it
  // reaches the story, and the focus goes to the first link after it.
  await page.keyboard.down('Control');
  await page.keyboard.press('Period');
  await page.keyboard.up('Control');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'LICENSE.txt');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  assert.equal(await focused(page), 'xterm-helper-textarea');
  // Back in the story every key is its own again: 2 ends the pause (had the
  // Tab ended it, the 2 would be typed into the answer below).
  await page.keyboard.press('2');
  await expectScreen(page, 'line', upToFirstMenu(T));
  // Only the Tab right after Ctrl+. leaves: another key in between keeps the focus.
  await page.keyboard.down('Control');
  await page.keyboard.press('Period');
  await page.keyboard.up('Control');
  await page.keyboard.press('3');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'xterm-helper-textarea');
  await page.keyboard.press('Enter');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);

  // At the end: forward through the button and both links, and back.
  const forward = [];
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press('Tab');
    forward.push(await focused(page));
  }
  assert.deepEqual(forward, ['#again', 'LICENSE.txt', 'vendor/xterm-LICENSE.txt']);
  const back = [];
  await page.keyboard.down('Shift');
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press('Tab');
    back.push(await focused(page));
  }
  await page.keyboard.up('Shift');
  assert.deepEqual(back, ['LICENSE.txt', '#again', 'xterm-helper-textarea']);
  // Enter at the story, or the button pressed from the keyboard, plays again.
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), '#again');
  await page.keyboard.press('Space');
  await expectScreen(page, 'key', T.TEXT_OPENING);
  assert.equal(await focused(page), 'xterm-helper-textarea', 'the keys go to the new run');
  // The help names the way out.
  assert.match(await page.$eval('#help .keys', (e) => e.textContent), /Ctrl\+, か Ctrl\+\. のあとの Tab/);
  await page.close();
});

async function expectNoViolations(page, where) {
  const { violations } = await new AxePuppeteer(page).analyze();
  assert.deepEqual(violations.map((v) => ({ rule: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) })),
                   [], `axe-core at ${where}`);
}

test('axe-core finds nothing wrong at the opening, a menu and the end', async () => {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await expectNoViolations(page, 'the opening');
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await expectNoViolations(page, 'the first menu');
  await typeLine(page, '3');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);
  await expectNoViolations(page, 'the end');
  await page.close();
});

// Scrollbars that take room, on any element of the page, and xterm.js's own
// when it has something to scroll (it fades while nothing moves).
function scrollbars() {
  const native = [];
  for (const element of document.querySelectorAll('*')) {
    const style = getComputedStyle(element);
    const width = element === document.documentElement
      ? window.innerWidth - element.clientWidth
      : element.offsetWidth - element.clientWidth - parseFloat(style.borderLeftWidth) -
        parseFloat(style.borderRightWidth);
    if (width > 0.5 && style.display !== 'inline')
      native.push(`${element.tagName.toLowerCase()}.${element.className} ${width}px`);
  }
  const track = document.querySelector('#terminal .scrollbar.vertical');
  const slider = track?.querySelector('.slider');
  const xterm = slider && slider.getBoundingClientRect().height <
                track.getBoundingClientRect().height - 0.5 ? 1 : 0;
  return { native, xterm };
}

test('one scrollbar, xterm.js\'s own, with the browser\'s scrollbars shown', async () => {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  // Nothing to scroll yet: no scrollbar at all.
  assert.deepEqual(await page.evaluate(scrollbars), { native: [], xterm: 0 });
  await page.keyboard.press('x');
  await typeLine(page, '2');
  await typeLine(page, '1');
  const cleared = `${upToFirstMenu(T)}2\n${T.TEXT_KEEP}${T.TEXT_FOOD_MENU}1\n${T.TEXT_ATE_WELL}${T.TEXT_CLEAR}`;
  await expectScreen(page, 'key', cleared);
  // More lines than rows now: the terminal's scrollbar, and no other.
  const { rows } = await page.evaluate(() => window.strangeCreature.size());
  assert.ok(screenRowsOf(cleared) > rows, `${screenRowsOf(cleared)} lines on ${rows} rows`);
  await page.waitForFunction(`(${scrollbars})().xterm === 1`, { timeout: WAIT_MS });
  assert.deepEqual(await page.evaluate(scrollbars), { native: [], xterm: 1 });
  await page.close();
});

function screenRowsOf(text) {
  return text.split('\n').length;
}

test('no page errors, nothing fetched from outside the site', () => {
  assert.deepEqual(story.problems, []);
});
