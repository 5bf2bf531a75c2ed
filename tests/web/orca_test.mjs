// The story through a real screen reader: Orca listening to Firefox ESR and
// to Chromium on a desktop of the test's own (orca.mjs), keys typed on the X
// server as a player types them, and every word Orca says written down. One
// course is played twice; each step's keys are sent only once Orca has said
// all of the step before and the story waits. Everything said must be the
// story's lines in the order the story wrote them, each once, with no words
// between them but the page's own and Orca's own few (a table below). Then
// the focus leaves the story and comes back, and Orca names it in the page's
// words; and once more, the keyboard's way out takes it from the story.
//
//   node orca_test.mjs SITE_DIR story/texts.hpp

import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import puppeteer from 'puppeteer-core';
import { HANG_MS, focusWindow, sendKeys, startDesktop, whenFileShows } from './orca.mjs';
import { skipWithout } from './needs.mjs';
import { serveSite } from './site.mjs';
import { spokenLines } from './story_page.mjs';
import { storyTexts } from './story_texts.mjs';

const [siteDir, textsPath] = process.argv.slice(2);
const QUIET_MS = 500;
const T = storyTexts(textsPath);

// What the page says at the end to someone at a keyboard, as index.html has
// it (the notice is read out with the story's last words).
const END_NOTICE = 'おしまい。もう一度遊ぶには Enter を押すか、ボタンを押してください。' +
                   'The end. Press Enter or the button to play again.';

// The course: the keys of each step (xdotool's names), what the story says
// after them, and where it then waits.
const COURSE = [
  { keys: ['x'], says: [T.TEXT_ENCOUNTER, T.TEXT_FIRST_MENU], waits: 'line' },
  { keys: ['2', 'Return'], says: ['2', T.TEXT_KEEP, T.TEXT_FOOD_MENU], waits: 'line' },
  { keys: ['1', 'Return'], says: ['1', T.TEXT_ATE_WELL, T.TEXT_CLEAR], waits: 'key' },
  { keys: ['q'], says: [END_NOTICE], waits: 'ended' },
];
const OPENING = { says: [T.TEXT_OPENING], waits: 'key' };
const STEPS = [
  { keys: null, ...OPENING }, ...COURSE,
  { keys: ['Return'], ...OPENING }, ...COURSE,
];

// Words that are not the story's but may be said: Orca's own as the page
// loads and takes the focus, the page's name for the story's input, and the
// title of the blank page the browser starts on. Each must be a whole
// utterance.
const BLANK_PAGE_LINE = /^strange-creature-blank\.?$/;
const OWN_WORDS = [
  BLANK_PAGE_LINE, /^.* frame\.$/, /^(.* )?document web\.$/, /^main content$/,
  /^Focus mode$/, /^Loading\.(\s+Please wait\.)?$/, /^Finished loading .*\.$/, /^Page has .*\.$/,
  /^お話 \(the story\) entry\.$/,
];

// Text as compared: Orca hands on some full-width signs as their ASCII
// forms, and where it breaks lines and sentences is its own business.
const comparable = (text) => text.normalize('NFKC').replace(/\s+/g, '');

const BROWSERS = {
  Chromium: (env, profile, url) => puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: false,
    pipe: true,
    env,
    args: [
      '--no-sandbox', '--disable-gpu', '--force-renderer-accessibility', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-features=Translate', '--mute-audio', '--window-size=900,760',
      `--user-data-dir=${profile}`, url,
    ],
  }),
  'Firefox ESR': (env, profile, url) => puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.FIREFOX ?? '/usr/bin/firefox-esr',
    headless: false,
    env,
    timeout: HANG_MS,
    args: [url],
    extraPrefsFirefox: {
      'app.update.disabledForTesting': true,
      'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.reportingpolicy.firstRun': false,
    },
  }),
};

let site;
let desktop;
let scratch;
before(async () => {
  site = await serveSite(siteDir);
  scratch = await mkdtemp(join(tmpdir(), 'strange-creature-orca-test-'));
  // The browser starts on a blank page of this title, so that its window can
  // be found and given the focus before the story loads, as a player's is.
  await writeFile(join(scratch, 'blank.html'), '<!doctype html><title>strange-creature-blank</title>');
  desktop = await startDesktop();
});
after(async () => {
  await desktop?.stop();
  await site?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// Splits what Orca said into the story's words and the rest.
function heardSince(start) {
  const story = [];
  const other = [];
  for (const utterance of desktop.spoken().slice(start)) {
    if (OWN_WORDS.some((words) => words.test(utterance.trim()))) other.push(utterance);
    else story.push(utterance);
  }
  return { story, other };
}

// What each browser needs: a browser that is missing skips.
const BROWSER_PROGRAMS = { Chromium: ['chromium'], 'Firefox ESR': ['firefox-esr'] };

for (const [name, launch] of Object.entries(BROWSERS)) {
  test(`Orca reads two whole courses in ${name}, every line once and in order; Ctrl+, then Tab leaves`,
       { skip: skipWithout(BROWSER_PROGRAMS[name]) }, async (t) => {
    const profile = join(scratch, name.replace(/\W/g, ''));
    // What Orca says of this browser's window and blank page: the desktop,
    // and so what was said, is shared with the browser before.
    const launched = desktop.spoken().length;
    const saidOfWindow = () => desktop.spoken().slice(launched).map((u) => u.trim());
    const browser = await launch(desktop.env, profile, `file://${join(scratch, 'blank.html')}`);
    try {
      t.diagnostic(await browser.version());
      const [page] = await browser.pages();
      const state = () => page.evaluate(() => document.body.dataset.state);
      await focusWindow(desktop.env, 'strange-creature-blank');
      // Orca has taken the window in hand once it names it.
      await whenFileShows(desktop.spokenFile, () => saidOfWindow().some((u) => / frame\.$/.test(u)),
                          'Orca to name the browser window');
      // And it is done with the blank page once it has said where it is in
      // it, as it does with a page that loads without a focused control (the
      // title is all there is to say; orca.mjs says why not all of the page).
      const blankPageSaid = () => {
        const spoken = saidOfWindow();
        const loaded = spoken.indexOf('Finished loading strange-creature-blank.');
        return loaded >= 0 && spoken.slice(loaded + 1).some((u) => BLANK_PAGE_LINE.test(u));
      };
      await whenFileShows(desktop.spokenFile, blankPageSaid, 'Orca to read the blank page', desktop.alive);
      await desktop.silence(QUIET_MS);
      const start = desktop.spoken().length;
      await page.goto(site.url);

      let expected = ''; // all the story says up to the step waited for
      const said = []; // each step's lines so far, for a failure's message
      for (const step of STEPS) {
        if (step.keys) await sendKeys(desktop.env, step.keys);
        const lines = step.says.flatMap(spokenLines);
        expected += comparable(lines.join(''));
        // Until the step is said and the story waits; in vain as soon as
        // what was said is no longer the beginning of what is expected.
        const heard = () => comparable(heardSince(start).story.join(''));
        await whenFileShows(desktop.spokenFile, () => heard() === expected, `Orca to say ${lines.at(-1)}`,
                            () => desktop.alive() && expected.startsWith(heard()))
          .catch(async (error) => {
            const where = `${error.message}; the story at ${await state()}; ` +
                          `besides the story Orca said: ${heardSince(start).other.join(' | ')}`;
            assert.equal(heardSince(start).story.join(' '), said.flat().concat(lines).join(' '), where);
            throw error;
          });
        said.push(lines);
        // The story waits for the player: only then may the next keys come.
        for (const deadline = Date.now() + HANG_MS; await state() !== step.waits;) {
          assert.ok(Date.now() < deadline, `the story to wait at ${step.waits}`);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        // And Orca has nothing more to say: a key press makes it drop what
        // it has not said yet, which would hide a line said twice. It says
        // what a live region gets at most a tenth of a second later (its
        // timer), so half a second of silence is enough to have heard it.
        await desktop.silence(QUIET_MS);
      }
      const { story, other } = heardSince(start);
      t.diagnostic(`heard: ${story.join(' | ')}`);
      // Nothing more came while the voice was watched after the last step.
      assert.equal(comparable(story.join('')), expected);
      t.diagnostic(`Orca's and the page's own words: ${other.join(' | ')}`);

      // At the end, to the play-again button and back: Orca names the
      // story's input in the page's words as the focus comes back to it.
      // Each key waits for Orca to speak of the last: a focus that leaves and
      // comes back before the browser tells of it is not told at all.
      const back = desktop.spoken().length;
      const focusSaid = (key, words, what) => sendKeys(desktop.env, [key])
        .then(() => whenFileShows(desktop.spokenFile,
                                  () => desktop.spoken().slice(back).some((u) => u.startsWith(words)),
                                  what, desktop.alive))
        .catch((error) => {
          assert.fail(`${error.message}; Orca said: ${desktop.spoken().slice(back).join(' | ')}`);
        });
      await focusSaid('Tab', 'もう一度遊ぶ (play again)', 'Orca to name the play-again button');
      await focusSaid('shift+Tab', 'お話 (the story) entry.', 'Orca to name the story\'s input');
      t.diagnostic(`back in the story: ${desktop.spoken().slice(back).join(' | ')}`);

      // Once more, and out by the keyboard's way at the opening's pause:
      // Ctrl+, then Tab. (In Firefox on Linux GTK opens its emoji picker on
      // Ctrl+. whatever the page does with the key; Orca says "Search text."
      // and the Tab moves inside the picker.) The focus must reach the first
      // link, which Orca names before any other word but its mode's, and the
      // pause must still wait.
      const again = desktop.spoken().length;
      const opening = comparable(OPENING.says.flatMap(spokenLines).join(''));
      const heardAgain = () => comparable(heardSince(again).story.join(''));
      await sendKeys(desktop.env, ['Return']);
      await whenFileShows(desktop.spokenFile, () => heardAgain() === opening, 'Orca to say the opening',
                          () => desktop.alive() && opening.startsWith(heardAgain()));
      for (const deadline = Date.now() + HANG_MS; await state() !== 'key';) {
        assert.ok(Date.now() < deadline, 'the story to wait at its opening');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      await desktop.silence(QUIET_MS);
      const out = desktop.spoken().length;
      const saidSince = () => desktop.spoken().slice(out);
      const words = () => saidSince().filter((u) => !/^(Browse|Focus) mode$/.test(u.trim()));
      await sendKeys(desktop.env, ['ctrl+comma', 'Tab']);
      await whenFileShows(desktop.spokenFile, () => words().length > 0, 'Orca to speak of the focus',
                          desktop.alive);
      assert.equal(words()[0], 'License (MIT) link.', `Orca said: ${saidSince().join(' | ')}`);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), 'LICENSE.txt');
      assert.equal(await state(), 'key', 'the opening\'s pause still waits');
      t.diagnostic(`out of the story: ${saidSince().join(' | ')}`);
    } finally {
      await browser.close();
    }
  });
}
