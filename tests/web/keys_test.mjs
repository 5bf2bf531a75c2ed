// Keys of a real keyboard that the browser reports in its own ways, sent as
// the browser's key events: Alt and AltGr, F12, the keypad with Num Lock
// off; keys typed as the story ends; Backspace after an answer wraps; the
// keyboard's way out of the story, on any layout.
//
//   node keys_test.mjs SITE_DIR story/texts.hpp

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { storyInChromium } from './site.mjs';
import {
  WAIT_MS, dispatchKeys, expectScreen, expectTyping, openStory, typeLine, waitForPage,
} from './story_page.mjs';
import { storyTexts, upToFirstMenu } from './story_texts.mjs';

const [siteDir, textsPath] = process.argv.slice(2);
const T = storyTexts(textsPath);

const story = storyInChromium(siteDir);

// Ctrl+D at the first menu: no answers, the paper ending, two pauses left.
const WRAPPED = () => upToFirstMenu(T) + T.TEXT_DISPOSAL_PROMPT + T.TEXT_DISPOSAL_MENU +
                      T.TEXT_WRAP + T.TEXT_CREATURE_GONE;

async function atFirstMenu() {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  return page;
}

// The rows xterm.js keeps above the screen (the page's `scrollback`).
const SCROLLBACK = 1000;

// While an answer is typed: the terminal's last lines, up to the cursor's.
async function expectLastLines(page, lines) {
  await waitForPage(page, (expected) => document.body.dataset.state === 'line' &&
    JSON.stringify(window.strangeCreature.transcript().slice(-expected.length)) ===
      JSON.stringify(expected), [lines],
  async () => assert.deepEqual(
    await page.evaluate((count) => window.strangeCreature.transcript().slice(-count), lines.length),
    lines));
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
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}13\n`);
  await page.close();
});

test('keys typed as the story ends are not kept for the next play', async () => {
  const page = await atFirstMenu();
  // 3 and Enter end the story; the x after them, typed before the end
  // showed, belongs to the run that ended.
  await dispatchKeys(page, [
    { key: '3', code: 'Digit3' }, { key: 'Enter', code: 'Enter' }, { key: 'x', code: 'KeyX' },
  ]);
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);
  await page.keyboard.press('Enter');
  await expectScreen(page, 'key', T.TEXT_OPENING);
  // The new opening pause takes this key. Had it taken the x, this q would
  // be typed into the answer and show on the last screen.
  await page.keyboard.press('q');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await typeLine(page, '3');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);
  await page.close();
});

test('Backspace after a character wrapped to the next row takes back that one only', async () => {
  const page = await atFirstMenu();
  // 3 in the last column of the row, 2 wrapped to the next.
  const typed = `${' '.repeat(79)}3`;
  await page.keyboard.sendCharacter(`${typed}2`);
  await expectTyping(page, `${upToFirstMenu(T)}${typed}2`);
  await page.keyboard.press('Backspace');
  // The 3 stays in its column; the cursor stays where the 2 was, at the
  // start of the next row.
  await expectTyping(page, `${upToFirstMenu(T)}${typed}\n`);
  await page.close();
});

// As above, once the terminal has dropped its oldest rows: the rows are then
// numbered anew as each comes, and the row where the 2 began must still be
// told from the row above it.
test('Backspace after a character wrapped to the next row, with the scrollback full', async () => {
  const page = await atFirstMenu();
  // Empty lines answer nothing and the entry waits on: as many as the
  // scrollback holds and a screen more, typed ahead a few hundred at a time
  // (each takes the page a few milliseconds).
  const { rows } = await page.evaluate(() => window.strangeCreature.size());
  for (let left = SCROLLBACK + rows; left > 0; left -= 250) {
    await page.keyboard.sendCharacter('\n'.repeat(Math.min(left, 250)));
    await page.waitForFunction(() => window.strangeCreature.waitsForPlayer(), { timeout: WAIT_MS });
  }
  const typed = `${' '.repeat(79)}3`;
  await page.keyboard.sendCharacter(`${typed}2`);
  await expectLastLines(page, [`${typed}2`]);
  await page.keyboard.press('Backspace');
  await expectLastLines(page, [typed, '']);
  // And the next character goes where the 2 was.
  await page.keyboard.sendCharacter('1');
  await expectLastLines(page, [typed, '1']);
  await page.close();
});

// The keyboard's way out of the story: after Ctrl+, or Ctrl+. the next Tab or
// Shift+Tab moves the focus as the browser does; every other Tab is a key
// of the story's. The focus follows real Tab presses, so those are the
// browser's own key events.
const focusIsTheStory = (page) => page.evaluate(
  () => document.activeElement === document.querySelector('.xterm-helper-textarea'));
const focusedLink = (page) => page.evaluate(() => document.activeElement.getAttribute('href'));

async function shiftTab(page) {
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
}

// Ctrl with the comma key or the key right of it, whatever they type on the
// layout.
const WAY_OUT_KEYS = {
  'Ctrl+. (US layout)': { key: '.', code: 'Period', ctrlKey: true },
  'Ctrl+ю, the same key on a Russian layout': { key: 'ю', code: 'Period', ctrlKey: true },
  'Ctrl+, (US layout)': { key: ',', code: 'Comma', ctrlKey: true },
  'Ctrl+б, the same key on a Russian layout': { key: 'б', code: 'Comma', ctrlKey: true },
};

for (const [name, init] of Object.entries(WAY_OUT_KEYS)) {
  test(`${name}, then Tab: the focus leaves the story, the pause still waits`, async () => {
    const page = await openStory(story.browser, story.site.url, story.problems);
    await expectScreen(page, 'key', T.TEXT_OPENING);
    await dispatchKeys(page, [init]);
    await page.keyboard.press('Tab');
    assert.equal(await focusedLink(page), 'LICENSE.txt');
    // Keys wait in order: had Ctrl+. or Tab reached the story, the pause
    // would have ended and this q would be typed into the answer.
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.press('q');
    await expectScreen(page, 'line', upToFirstMenu(T));
    await page.close();
  });
}

test('out with Ctrl+. and Tab, back with Shift+Tab: the next Tab is the story\'s again', async () => {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await dispatchKeys(page, [WAY_OUT_KEYS['Ctrl+. (US layout)']]);
  await page.keyboard.press('Tab');
  assert.equal(await focusedLink(page), 'LICENSE.txt');
  await shiftTab(page);
  assert.ok(await focusIsTheStory(page), 'Shift+Tab from the first link comes back to the story');
  await page.keyboard.press('Tab');
  assert.ok(await focusIsTheStory(page), 'the Tab after coming back stays in the story');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await page.close();
});

test('Ctrl+. then Shift+Tab leaves the story backwards: Shift pressed alone does not cancel it', async () => {
  const page = await openStory(story.browser, story.site.url, story.problems);
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await dispatchKeys(page, [WAY_OUT_KEYS['Ctrl+. (US layout)']]);
  // Shift goes down on its own first, as a hand presses it.
  await shiftTab(page);
  assert.equal(await focusIsTheStory(page), false, 'Shift+Tab leaves the story');
  // Nothing before the story takes the focus: Tab brings it back, and the
  // opening pause still waits (had Shift+Tab reached the story, it would
  // have ended the pause and the q would be typed into the answer).
  await page.keyboard.press('Tab');
  assert.ok(await focusIsTheStory(page), 'Tab comes back to the story');
  await page.keyboard.press('q');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await page.close();
});

test('no page errors, nothing fetched from outside the site', () => {
  assert.deepEqual(story.problems, []);
});
