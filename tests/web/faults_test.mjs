// What a player meets at the edges of the page's keys, taps and screens:
// the keypad's Enter, a mouse click on the story, a tap for the on-screen
// keyboard put away, Enter held at the end, the on-screen keyboard shrinking
// only the visual viewport, a phone turned, a wide character wrapped to the
// next row, the end's notice read out on a phone.
//
//   node faults_test.mjs SITE_DIR story/texts.hpp

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { storyInChromium } from './site.mjs';
import {
  WAIT_MS, expectScreen, expectTyping, openStory, tapStory, typeLine,
} from './story_page.mjs';
import { storyTexts, upToFirstMenu } from './story_texts.mjs';

const [siteDir, textsPath] = process.argv.slice(2);
const T = storyTexts(textsPath);

const story = storyInChromium(siteDir);


const PHONE = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const PHONE_SIDEWAYS = { ...PHONE, width: 844, height: 390, isLandscape: true };

// The page loaded afresh on the given screen.
async function openOn(viewport) {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await page.setViewport(viewport);
  await page.reload();
  await expectScreen(page, 'key', T.TEXT_OPENING);
  return page;
}

test('the keypad\'s Enter ends a pause and a typed answer', async () => {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.keyboard.press('NumpadEnter');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await page.keyboard.type('3');
  await page.keyboard.press('NumpadEnter');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);
  await page.close();
});

test('a mouse click on the story is no tap: the pause waits for a key', async () => {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  const box = await page.$eval('#terminal .xterm-screen', (e) => {
    const { left, top, width, height } = e.getBoundingClientRect();
    return { x: left + width / 2, y: top + height / 2 };
  });
  await page.mouse.click(box.x, box.y);
  // Keys wait in order: had the click ended the pause, this q would be typed
  // into the answer and show on the last screen.
  await page.keyboard.press('q');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await typeLine(page, '3');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);
  await page.close();
});

test('at a menu, a tap brings back the on-screen keyboard put away', async () => {
  const page = await openOn(PHONE);
  await tapStory(page);
  await expectScreen(page, 'line', upToFirstMenu(T));
  // The keyboard was put away with the back key: the input keeps the focus,
  // and only a focus anew shows the keyboard again.
  const focusedAnew = await page.evaluate(() => {
    const input = document.querySelector('#terminal textarea');
    window.focusesAnew = 0;
    input.addEventListener('focus', () => { window.focusesAnew += 1; });
    return document.activeElement === input;
  });
  assert.ok(focusedAnew, 'the input has the focus at the menu');
  await tapStory(page);
  await page.waitForFunction(
    () => window.focusesAnew > 0 && document.activeElement?.tagName === 'TEXTAREA',
    { timeout: WAIT_MS });
  await page.close();
});

test('on a phone the screen reader is told the end notice in the words for a finger', async () => {
  const page = await openOn(PHONE);
  await tapStory(page);
  await expectScreen(page, 'line', upToFirstMenu(T));
  await typeLine(page, '3');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);
  // The last step is read out whole: the answer, then the notice.
  const notice = await page.evaluate(() => {
    const words = (element) => element?.textContent.replace(/\s+/g, ' ').trim();
    return { told: words(document.getElementById('reader').lastElementChild),
             forAFinger: words(document.querySelector('#end .touch')) };
  });
  assert.equal(notice.told, `3 ${notice.forAFinger}`);
  await page.close();
});

// The silent ending, reached from a typed answer; Enter is left held down.
async function endedWithEnterDown() {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await page.keyboard.type('3');
  await page.keyboard.down('Enter');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);
  return page;
}

test('Enter held at the end: its repeats do not play again', async () => {
  const page = await endedWithEnterDown();
  await page.evaluate(() => {
    window.enterEvents = [];
    window.addEventListener('keydown', (e) => window.enterEvents.push(`down${e.repeat ? ' repeat' : ''}`), true);
    window.addEventListener('keyup', () => window.enterEvents.push('up'), true);
  });
  await page.keyboard.down('Enter'); // held: the browser repeats it
  await page.keyboard.up('Enter');
  // Once the key is up, its repeat has been handled.
  await page.waitForFunction(() => window.enterEvents.includes('up'), { timeout: WAIT_MS });
  assert.deepEqual(await page.evaluate(() => ({
    events: window.enterEvents, state: document.body.dataset.state,
    endShown: !document.getElementById('end').hidden,
  })), { events: ['down repeat', 'up'], state: 'ended', endShown: true });
  await page.close();
});

test('at the end the page no longer asks for the on-screen keyboard', async () => {
  const page = await endedWithEnterDown();
  assert.equal(await page.$eval('#terminal textarea', (e) => e.inputMode), 'none');
  await page.keyboard.up('Enter');
  await page.close();
});

test('an on-screen keyboard over the page (only the visual viewport shrinks): the typed row stays in sight', async () => {
  const page = await openOn(PHONE);
  await tapStory(page);
  await expectScreen(page, 'line', upToFirstMenu(T));
  // As Safari on iOS opens its keyboard: the window keeps its height, the
  // visual viewport shrinks and says so with a resize event of its own.
  // No browser here does that, so the visual viewport is made to.
  const seen = PHONE.height / 2;
  await page.evaluate((height) => {
    Object.defineProperty(window.visualViewport, 'height', { get: () => height });
    window.visualViewport.dispatchEvent(new Event('resize'));
  }, seen);
  await page.keyboard.sendCharacter('2');
  await expectTyping(page, `${upToFirstMenu(T)}2`);
  const inSight = (height, windowHeight) => {
    const bottom = (selector) => document.querySelector(selector).getBoundingClientRect().bottom;
    return innerHeight === windowHeight && bottom('#terminal .xterm-cursor') <= height &&
           bottom('#terminal .xterm') <= height;
  };
  try {
    await page.waitForFunction(inSight, { timeout: WAIT_MS }, seen, PHONE.height);
  } catch {
    const where = await page.evaluate(() => ['#terminal .xterm-cursor', '#terminal .xterm']
      .map((s) => document.querySelector(s).getBoundingClientRect().bottom));
    assert.fail(`cursor and terminal end at ${where} px; ${seen} px can be seen`);
  }
  await page.close();
});

// A phone turned either way fits its terminal as one opened that way does:
// the type size of the new width, and the columns and rows it gives.
const TURNS = { 'sideways, then upright': [PHONE_SIDEWAYS, PHONE],
  'upright, then sideways': [PHONE, PHONE_SIDEWAYS] };

for (const [name, [first, then]] of Object.entries(TURNS)) {
  test(`a phone opened ${name} is fitted as one opened that way`, async () => {
    const fresh = await openOn(then);
    const expected = await fresh.evaluate(() => window.strangeCreature.size());
    await fresh.close();
    const page = await openOn(first);
    await page.setViewport(then);
    try {
      await page.waitForFunction(
        (size) => JSON.stringify(window.strangeCreature.size()) === size,
        { timeout: WAIT_MS }, JSON.stringify(expected));
    } catch {
      assert.deepEqual(await page.evaluate(() => window.strangeCreature.size()), expected);
    }
    await page.close();
  });
}

test('Backspace takes back a wide character wrapped to the next row', async () => {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  assert.equal((await page.evaluate(() => window.strangeCreature.size())).columns, 80);
  // あ does not fit in the last column: it goes to the start of the next row.
  const spaces = ' '.repeat(79);
  await page.keyboard.sendCharacter(`${spaces}あ`);
  await expectTyping(page, `${upToFirstMenu(T)}${spaces}あ`);
  await page.keyboard.press('Backspace');
  await expectTyping(page, `${upToFirstMenu(T)}${spaces}\n`);
  await page.close();
});

test('no page errors, nothing fetched from outside the site', () => {
  assert.deepEqual(story.problems, []);
});
