// Keys of a real keyboard that the browser reports in its own ways, sent as
// the browser's key events: Alt and AltGr, F12, the keypad with Num Lock
// off; keys typed as the story ends; Backspace after an answer wraps.
//
//   node keys_test.mjs SITE_DIR story/texts.hpp

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { storyInChromium } from './site.mjs';
import { dispatchKeys, expectScreen, expectTyping, openStory, typeLine } from './story_page.mjs';
import { storyTexts } from './story_texts.mjs';

const [siteDir, textsPath] = process.argv.slice(2);
const T = storyTexts(textsPath);

const story = storyInChromium(siteDir);

const FIRST_MENU = () => T.TEXT_OPENING + T.TEXT_ENCOUNTER + T.TEXT_FIRST_MENU;
// Ctrl+D at the first menu: no answers, the paper ending, two pauses left.
const WRAPPED = () => FIRST_MENU() + T.TEXT_DISPOSAL_PROMPT + T.TEXT_DISPOSAL_MENU +
                      T.TEXT_WRAP + T.TEXT_CREATURE_GONE;

async function atFirstMenu() {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.keyboard.press('x');
  await expectScreen(page, 'line', FIRST_MENU());
  return page;
}

async function atTheTwoLastPauses() {
  const page = await atFirstMenu();
  await dispatchKeys(page, [{ key: 'd', code: 'KeyD', ctrlKey: true }]);
  await expectScreen(page, 'key', WRAPPED());
  return page;
}

// A special key ends its pause and leaves a second part that ends the next
// one at once: the story is over without another key.
const SPECIAL_KEYS = {
  'Alt+Q': { key: 'q', code: 'KeyQ', altKey: true },
  'Alt+Shift+Q': { key: 'Q', code: 'KeyQ', altKey: true, shiftKey: true },
  F12: { key: 'F12', code: 'F12' },
  'keypad 8 with Num Lock off (Up)': { key: 'ArrowUp', code: 'Numpad8' },
  'keypad 1 with Num Lock off (End)': { key: 'End', code: 'Numpad1' },
};

for (const [name, init] of Object.entries(SPECIAL_KEYS)) {
  test(`${name} is a special key: it ends its pause and the next`, async () => {
    const page = await atTheTwoLastPauses();
    await dispatchKeys(page, [init]);
    await expectScreen(page, 'ended', WRAPPED() + T.TEXT_THE_END);
    await page.close();
  });
}

// A key that types a character ends its pause and nothing more: the last
// pause begins and waits for a key of its own. Reaching that wait shows it:
// had the key left a second part, the last pause would pass without waiting.
const CHARACTER_KEYS = {
  'AltGr+Q (@ on a German layout)': {
    key: '@', code: 'KeyQ', ctrlKey: true, altKey: true, modifierAltGraph: true,
  },
  'keypad 8 with Num Lock on': { key: '8', code: 'Numpad8' },
};

for (const [name, init] of Object.entries(CHARACTER_KEYS)) {
  test(`${name} types a character: it ends its pause only`, async () => {
    const page = await atTheTwoLastPauses();
    await dispatchKeys(page, [init]);
    await expectScreen(page, 'key', WRAPPED() + T.TEXT_THE_END);
    await page.keyboard.press('x');
    await expectScreen(page, 'ended', WRAPPED() + T.TEXT_THE_END);
    await page.close();
  });
}

test('Alt with a digit types nothing into an answer; AltGr with one does', async () => {
  const page = await atFirstMenu();
  // The keys wait in order for the entry, so the screen at the end tells
  // what each of them typed.
  await dispatchKeys(page, [
    { key: '2', code: 'Digit2', altKey: true },
    { key: '1', code: 'Digit1', ctrlKey: true, altKey: true, modifierAltGraph: true },
    { key: '3', code: 'Digit3' },
    { key: 'Enter', code: 'Enter' },
  ]);
  await expectScreen(page, 'ended', `${FIRST_MENU()}13\n`);
  await page.close();
});

test('keys typed as the story ends are not kept for the next play', async () => {
  const page = await atFirstMenu();
  // 3 and Enter end the story; the x after them, typed before the end
  // showed, belongs to the run that ended.
  await dispatchKeys(page, [
    { key: '3', code: 'Digit3' }, { key: 'Enter', code: 'Enter' }, { key: 'x', code: 'KeyX' },
  ]);
  await expectScreen(page, 'ended', `${FIRST_MENU()}3\n`);
  await page.keyboard.press('Enter');
  await expectScreen(page, 'key', T.TEXT_OPENING);
  // The new opening pause takes this key. Had it taken the x, this q would
  // be typed into the answer and show on the last screen.
  await page.keyboard.press('q');
  await expectScreen(page, 'line', FIRST_MENU());
  await typeLine(page, '3');
  await expectScreen(page, 'ended', `${FIRST_MENU()}3\n`);
  await page.close();
});

test('Backspace after a character wrapped to the next row takes back that one only', async () => {
  const page = await atFirstMenu();
  // 3 in the last column of the row, 2 wrapped to the next.
  const typed = `${' '.repeat(79)}3`;
  await page.keyboard.sendCharacter(`${typed}2`);
  await expectTyping(page, `${FIRST_MENU()}${typed}2`);
  await page.keyboard.press('Backspace');
  // The 3 stays in its column; the cursor stays where the 2 was, at the
  // start of the next row.
  await expectTyping(page, `${FIRST_MENU()}${typed}\n`);
  await page.close();
});

test('no page errors, nothing fetched from outside the site', () => {
  assert.deepEqual(story.problems, []);
});
