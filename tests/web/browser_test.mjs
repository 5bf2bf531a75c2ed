// The story in headless Chromium, played with real key presses against the
// installed site: every course, pauses and their special keys, typed answers
// and their editing, keys typed ahead, the end of input, bells, playing again.
// The terminal's text is checked against the story's texts as the program
// holds them.
//
//   node browser_test.mjs SITE_DIR story/texts.hpp SCREENSHOT.png

import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { storyInChromium } from './site.mjs';
import {
  WAIT_MS, expectScreen, expectTyping, openStory as openStoryPage, typeLine,
} from './story_page.mjs';
import { storyTexts, upToFirstMenu } from './story_texts.mjs';

const [siteDir, textsPath, screenshotPath] = process.argv.slice(2);
const T = storyTexts(textsPath);

const story = storyInChromium(siteDir);

before(() => {
  assert.equal(Object.keys(T).length, 14, 'all fourteen texts read from the source');
});

function openStory() {
  return openStoryPage(story.browser, story.site.url, story.problems);
}

function bellsIn(text) {
  return [...text].filter((c) => c === '\x07').length;
}

async function pressWithCtrl(page, code) {
  await page.keyboard.down('Control');
  await page.keyboard.press(code);
  await page.keyboard.up('Control');
}

async function bells(page) {
  return Number(await page.evaluate(() => document.body.dataset.bells));
}

// The courses of the story. Each step shows texts, or waits for a pause
// (`key`, the key that ends it) or an entry (`line`, the answer typed).
const COURSES = {
  keep_feed: [{ key: 'x' }, T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '2' }, T.TEXT_KEEP,
    T.TEXT_FOOD_MENU, { line: '1' }, T.TEXT_ATE_WELL, T.TEXT_CLEAR, { key: 'Enter' }],
  keep_yuck: [{ key: 'Space' }, T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '2' }, T.TEXT_KEEP,
    T.TEXT_FOOD_MENU, { line: '2' }, T.TEXT_YUCK, T.TEXT_CREATURE_GONE, { key: 'q' },
    T.TEXT_THE_END, { key: 'Escape' }],
  burn: [{ key: '5' }, T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '1' },
    T.TEXT_DISPOSAL_PROMPT, T.TEXT_DISPOSAL_MENU, { line: '1' }, T.TEXT_BURN,
    T.TEXT_CREATURE_GONE, { key: 'Tab' }, T.TEXT_THE_END, { key: 'Backspace' }],
  wrap: [{ key: 'Z' }, T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '1' },
    T.TEXT_DISPOSAL_PROMPT, T.TEXT_DISPOSAL_MENU, { line: '2' }, T.TEXT_WRAP,
    T.TEXT_CREATURE_GONE, { key: 'NumpadAdd' }, T.TEXT_THE_END, { key: 'Slash' }],
  silent: [{ key: 'y' }, T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU, { line: '3' }],
};

// Plays the course from its opening; returns everything the terminal shows.
async function playCourse(page, steps) {
  let shown = T.TEXT_OPENING;
  for (const step of steps) {
    if (typeof step === 'string') {
      shown += step;
    } else if (step.key) {
      await expectScreen(page, 'key', shown);
      await page.keyboard.press(step.key);
    } else {
      await expectScreen(page, 'line', shown);
      await typeLine(page, step.line);
      shown += `${step.line}\n`;
    }
  }
  await expectScreen(page, 'ended', shown);
  assert.equal(await bells(page), bellsIn(shown));
  return shown;
}

test('every course, text by text, with its bells, and playing again', async () => {
  const page = await openStory();
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.screenshot({ path: screenshotPath });
  // The same text for screen readers.
  assert.match(await page.$eval('#reader', (e) => e.textContent), /始めるには、何かキーを押してください。/);

  let again = 'Enter';
  for (const [name, steps] of Object.entries(COURSES)) {
    await test(name, () => playCourse(page, steps));
    assert.equal(await page.$eval('#end', (e) => e.hidden), false, 'the page says it is over');
    // Half the runs start again from a key, half from the button.
    if (again === 'Enter') await page.keyboard.press('Enter');
    else await page.click('#again');
    again = again === 'Enter' ? 'button' : 'Enter';
    await expectScreen(page, 'key', T.TEXT_OPENING);
    assert.equal(await page.$eval('#end', (e) => e.hidden), true);
    assert.equal(await bells(page), 0, 'a new run counts its own bells');
  }
  await page.close();
});

test('each bell is a tone and a flash of the terminal', async () => {
  const page = await openStory();
  await page.evaluate(() => {
    window.tones = 0;
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function startCounted(...when) {
      window.tones += 1;
      return start.apply(this, when);
    };
    window.flashes = 0;
    window.flashTimes = [];
    new MutationObserver(() => {
      if (document.getElementById('terminal').classList.contains('bell')) {
        window.flashes += 1;
        window.flashTimes.push(performance.now());
      }
    }).observe(document.getElementById('terminal'), { attributeFilter: ['class'] });
  });
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await typeLine(page, '1');
  await expectScreen(page, 'line', upToFirstMenu(T) +
                     '1\n' + T.TEXT_DISPOSAL_PROMPT + T.TEXT_DISPOSAL_MENU);
  await typeLine(page, '2');
  // 1 + 5 + 10 bells, one after another.
  await page.waitForFunction(() => window.flashes === 16, { timeout: WAIT_MS });
  assert.equal(await bells(page), 16);
  // Sound was allowed by the first key, so every bell was heard as well.
  assert.equal(await page.evaluate(() => window.tones), 16);
  // The wrapping's ten at a terminal's pace: 200 ms apart at least, as xterm
  // wants them, and no more than 400.
  const wrapping = (await page.evaluate(() => window.flashTimes)).slice(-10);
  for (let i = 1; i < wrapping.length; i += 1) {
    const gap = wrapping[i] - wrapping[i - 1];
    assert.ok(gap >= 200 && gap <= 400, `bells ${Math.round(gap)} ms apart`);
  }
  await page.close();
});

test('the flash is still under prefers-reduced-motion', async () => {
  const page = await openStory();
  const filterDuringBell = () => {
    const terminal = document.getElementById('terminal');
    terminal.classList.add('bell');
    const filter = getComputedStyle(terminal).filter;
    terminal.classList.remove('bell');
    return filter;
  };
  assert.match(await page.evaluate(filterDuringBell), /invert/);
  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  assert.equal(await page.evaluate(filterDuringBell), 'none');
  await page.close();
});


test('an arrow at the opening also passes the clear ending\'s pause', async () => {
  const page = await openStory();
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.keyboard.press('ArrowUp');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await typeLine(page, '2');
  await typeLine(page, '1');
  // No key pressed: the arrow's second part ends the pause.
  await expectScreen(page, 'ended', upToFirstMenu(T) + '2\n' + T.TEXT_KEEP +
                     T.TEXT_FOOD_MENU + '1\n' + T.TEXT_ATE_WELL + T.TEXT_CLEAR);
  await page.close();
});

test('Ctrl+C is a key at a pause; F1 ends its pause and the next', async () => {
  const page = await openStory();
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await pressWithCtrl(page, 'KeyC');
  const disposal = upToFirstMenu(T) + '1\n' + T.TEXT_DISPOSAL_PROMPT + T.TEXT_DISPOSAL_MENU;
  await expectScreen(page, 'line', upToFirstMenu(T));
  await typeLine(page, '1');
  await expectScreen(page, 'line', disposal);
  await typeLine(page, '1');
  const gone = disposal + '1\n' + T.TEXT_BURN + T.TEXT_CREATURE_GONE;
  await expectScreen(page, 'key', gone);
  await page.keyboard.press('F1');
  await expectScreen(page, 'ended', gone + T.TEXT_THE_END);
  await page.close();
});

test('a modifier alone, or an ignored combination, does not end a pause', async () => {
  const page = await openStory();
  await expectScreen(page, 'key', T.TEXT_OPENING);
  for (const modifier of ['Shift', 'Control', 'Alt']) await page.keyboard.press(modifier);
  await pressWithCtrl(page, 'Digit1'); // Ctrl+1 types nothing on a PC keyboard
  // Keys wait in order: had one of those ended the pause, this A would be
  // typed into the answer below, and the last screen would show it.
  await page.keyboard.press('KeyA');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await typeLine(page, '3');
  await expectScreen(page, 'ended', `${upToFirstMenu(T)}3\n`);
  await page.close();
});

test('keys typed ahead wait for the pause and the entries that follow', async () => {
  const page = await openStory();
  // All at once, before the story has read any: the opening's key, then both
  // answers. Nothing is lost, nothing is taken twice, and the answers are
  // echoed when the entries take them.
  await page.evaluate(() => {
    const keys = [['q', 'KeyQ'], ['2', 'Digit2'], ['Enter', 'Enter'], ['1', 'Digit1'],
      ['Enter', 'Enter']];
    for (const [key, code] of keys) {
      document.querySelector('.xterm-helper-textarea').dispatchEvent(
        new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true }));
    }
  });
  await expectScreen(page, 'key', upToFirstMenu(T) + '2\n' + T.TEXT_KEEP +
                     T.TEXT_FOOD_MENU + '1\n' + T.TEXT_ATE_WELL + T.TEXT_CLEAR);
  await page.keyboard.press('x');
  await expectScreen(page, 'ended', upToFirstMenu(T) + '2\n' + T.TEXT_KEEP +
                     T.TEXT_FOOD_MENU + '1\n' + T.TEXT_ATE_WELL + T.TEXT_CLEAR);
  await page.close();
});

test('Backspace takes back characters, wide ones included', async () => {
  const page = await openStory();
  await page.keyboard.press('x');
  const menu = upToFirstMenu(T);
  await expectScreen(page, 'line', menu);
  await page.keyboard.type('31');
  await page.keyboard.sendCharacter('あ'); // as an input method hands it over
  await page.keyboard.type('9');
  await expectTyping(page, menu + '31あ9');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await expectTyping(page, menu + '31');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace'); // nothing left to take back
  await expectTyping(page, menu);
  await typeLine(page, '2');
  await expectScreen(page, 'line', menu + '2\n' + T.TEXT_KEEP + T.TEXT_FOOD_MENU);
  await page.close();
});

test('an answer longer than a line of the terminal, and longer than one read', async () => {
  const page = await openStory();
  await page.keyboard.press('x');
  const menu = upToFirstMenu(T);
  await expectScreen(page, 'line', menu);
  // 3 in the last column, 2 wrapped to the next row; Backspace takes both back.
  await page.keyboard.sendCharacter(`${' '.repeat(79)}32`);
  await expectTyping(page, `${menu}${' '.repeat(79)}32`);
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await expectTyping(page, `${menu}${' '.repeat(79)}`);
  // The line reaches the program in two reads; the number is in the second.
  const answer = `${' '.repeat(600)}2 1`;
  await page.keyboard.sendCharacter(answer.slice(79));
  await page.keyboard.press('Enter');
  await expectScreen(page, 'key', `${menu}${answer}\n${T.TEXT_KEEP}${T.TEXT_FOOD_MENU}` +
                     T.TEXT_ATE_WELL + T.TEXT_CLEAR);
  await page.close();
});

test('two numbers on one line answer both menus; 02 and +1 count as 2 and 1', async () => {
  const page = await openStory();
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await typeLine(page, '02 +1');
  await expectScreen(page, 'key', upToFirstMenu(T) + '02 +1\n' + T.TEXT_KEEP +
                     T.TEXT_FOOD_MENU + T.TEXT_ATE_WELL + T.TEXT_CLEAR);
  await page.close();
});

test('Ctrl+D on an empty line ends the input: no entry waits again', async () => {
  const page = await openStory();
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await pressWithCtrl(page, 'KeyD');
  // Both answers keep their start values: the disposal branch, the paper.
  const wrapped = upToFirstMenu(T) + T.TEXT_DISPOSAL_PROMPT + T.TEXT_DISPOSAL_MENU +
                  T.TEXT_WRAP + T.TEXT_CREATURE_GONE;
  await expectScreen(page, 'key', wrapped);
  await page.keyboard.press('x');
  await expectScreen(page, 'key', wrapped + T.TEXT_THE_END);
  await page.keyboard.press('x');
  await expectScreen(page, 'ended', wrapped + T.TEXT_THE_END);
  await page.close();
});

test('Ctrl+C while an answer is typed stops the story; it can be played again', async () => {
  const page = await openStory();
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await page.keyboard.type('2');
  await pressWithCtrl(page, 'KeyC');
  await expectScreen(page, 'ended', upToFirstMenu(T) + '2^C');
  await page.click('#again');
  await expectScreen(page, 'key', T.TEXT_OPENING);
  await page.keyboard.press('x');
  await expectScreen(page, 'line', upToFirstMenu(T));
  await page.close();
});

test('a character composed with an input method is one key', async () => {
  const page = await openStory();
  await expectScreen(page, 'key', T.TEXT_OPENING);
  const cdp = await page.createCDPSession();
  await cdp.send('Input.imeSetComposition', { text: 'へん', selectionStart: 2, selectionEnd: 2 });
  await cdp.send('Input.insertText', { text: '変' });
  await expectScreen(page, 'line', upToFirstMenu(T));
  await cdp.send('Input.imeSetComposition', { text: '２', selectionStart: 1, selectionEnd: 1 });
  await cdp.send('Input.insertText', { text: '２' });
  await expectTyping(page, upToFirstMenu(T) + '２');
  await page.close();
});

test('the page links to the licences, and the site has them', async () => {
  const page = await openStory();
  const links = await page.$$eval('footer a', (anchors) => anchors.map((a) => a.href));
  assert.equal(links.length, 2);
  for (const link of links) {
    const text = await page.evaluate(async (url) => {
      const response = await fetch(url);
      return response.ok ? response.text() : `HTTP ${response.status}`;
    }, link);
    assert.match(text, /Permission is hereby granted, free of charge/, link);
  }
  await page.close();
});

test('no page errors, nothing fetched from outside the site', () => {
  assert.deepEqual(story.problems, []);
});
