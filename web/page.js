// The page around the story: a terminal to show it in (xterm.js, fitted to
// the screen by screen.js), and one run of the program after another
// (run.js). Where the story is, is story_state.js's to say; what the device
// types and taps, input.js's; what a screen reader is told, reader.js's; what
// tests may ask, test_api.js's.

import { Terminal } from './vendor/xterm.js';
import { createBell } from './bell.js';
import { takeInput } from './input.js';
import { createReader } from './reader.js';
import { run } from './run.js';
import { fitToScreen, terminalFontSize } from './screen.js';
import { createStoryState } from './story_state.js';
import { offerTestApi } from './test_api.js';

const terminalElement = document.getElementById('terminal');
const endNotice = document.getElementById('end');
const againButton = document.getElementById('again');
const reader = createReader(document.getElementById('reader'));
const story = createStoryState(reader);

const terminal = new Terminal({
  convertEol: true,
  // Typed text is taken from the input as a whole (see input.js); without
  // screen reader mode xterm.js takes an on-screen keyboard's text itself,
  // and loses the line break after it.
  screenReaderMode: true,
  // The terminal measures its cells in the font it is given: the stack
  // comes from the style sheet.
  fontFamily: getComputedStyle(terminalElement).getPropertyValue('--terminal-fonts').trim(),
  fontSize: terminalFontSize(terminalElement),
  scrollback: 1000,
  cursorBlink: false,
});
terminal.open(terminalElement);
// But the rows that screen reader mode mirrors for screen readers are kept
// from them: rewritten on every write, they raise most of the page's events,
// which fill a screen reader's queue until it drops what the log says (and
// its own live region would read the lines a second time). The log holds
// every line read out, for reading back.
terminalElement.querySelector('.xterm-accessibility').setAttribute('aria-hidden', 'true');
// The story's input is named in the page's words, as the help says them, not
// in xterm.js's English.
terminal.textarea.setAttribute('aria-label', terminalElement.getAttribute('aria-label'));
fitToScreen(terminal, terminalElement);
terminal.focus();

const bell = createBell(terminalElement);
document.body.dataset.bells = '0';
terminal.onBell(() => {
  bell.ring();
  document.body.dataset.bells = String(bell.count);
});

story.follow((state) => {
  if (state !== 'busy') terminal.scrollToBottom();
  // On a short screen the help and the links are below the story: a key
  // pressed after scrolling down to them brings the story back into view.
  if (state === 'key' || state === 'line') {
    const { top, bottom } = terminalElement.getBoundingClientRect();
    if (top < 0 || bottom > window.innerHeight) terminalElement.scrollIntoView({ block: 'nearest' });
  }
  if (state === 'key' && performance.getEntriesByName('opening-shown').length === 0)
    performance.mark('opening-shown');
});

const input = takeInput({ terminal, element: terminalElement, story, bell, playAgain });
offerTestApi({ terminal, story, input });

function showEnd() {
  endNotice.hidden = false;
  // The notice as the device shows it: for keys, or for a finger.
  const shown = [...endNotice.querySelectorAll('p > span')].find((span) => span.getClientRects().length > 0);
  if (shown) reader.notice(shown);
  story.end();
}

// Offline on a first visit, a server that refuses the .wasm, a browser
// without WebAssembly: the page says so, and so does the screen reader.
function couldNotLoad() {
  const message = 'お話を読み込めませんでした。 (The story could not be loaded.)\n';
  terminal.write(message, () => {
    reader.typed(message);
    story.fail();
  });
}

function play() {
  run({ terminal, story, input, reader, end: showEnd }).catch(couldNotLoad);
}

function playAgain() {
  endNotice.hidden = true;
  reader.clear();
  input.clear();
  bell.reset();
  document.body.dataset.bells = '0';
  terminal.reset();
  terminal.focus();
  story.busy();
  play();
}

againButton.addEventListener('click', playAgain);
play();

// Offline play after one visit, where the browser allows service workers (on
// https:// and on this machine's own http:// server). Registered once the page
// has loaded, so that it does not hold up the opening.
function keepForOffline() {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
if ('serviceWorker' in navigator) {
  if (document.readyState === 'complete') keepForOffline();
  else window.addEventListener('load', keepForOffline);
}
