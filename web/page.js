// The page around the story: a terminal to show it in, the keyboard, and one
// run of the program after another. The program asks the page for three
// things (show these bytes, the next key press, the next typed line) and says
// when the story is over; see console/web/console_web.cpp.
//
// The page fits the terminal to the screen (screen.js) and takes what the
// device has: keys, or taps on the story and the on-screen keyboard. A screen
// reader is told every line, each time the story waits (reader.js). Keys
// belong to the story while it plays; Ctrl+. lets the next Tab or Shift+Tab
// leave it.
//
// document.body.dataset.state tells tools and tests where the story is:
// "loading", "busy" (writing), "key" (a pause waits), "line" (an answer is
// being typed) or "ended". dataset.bells counts the bells of the run.

import { Terminal } from './vendor/xterm.js';
import createStory from './strange-creature.js';
import { createBell } from './bell.js';
import { enterKeyPress, isPartOfComposition, keyPressesOfText, keyPressOf } from './keys.js';
import { editLine, written } from './line_editor.js';
import { createReader } from './reader.js';
import { fitToScreen, terminalFontSize } from './screen.js';

const terminalElement = document.getElementById('terminal');
const endNotice = document.getElementById('end');
const againButton = document.getElementById('again');
const reader = createReader(document.getElementById('reader'));

const terminal = new Terminal({
  convertEol: true,
  // Typed text is taken from the input as a whole (see the input listener
  // below); without screen reader mode xterm.js takes an on-screen
  // keyboard's text itself, and loses the line break after it.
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

// The on-screen keyboard, for typing answers: one with an Enter key that
// corrects and capitalises nothing (xterm.js turns off the rest), and none
// until an answer is asked for.
terminal.textarea.enterKeyHint = 'enter';
terminal.textarea.setAttribute('autocomplete', 'off');
terminal.textarea.inputMode = 'none';

const bell = createBell(terminalElement);
terminal.onBell(() => {
  bell.ring();
  document.body.dataset.bells = String(bell.count);
});

function setState(state) {
  document.body.dataset.state = state;
  // The on-screen keyboard comes up only where something is typed: a pause
  // takes a tap. While the story writes it is left as it is, so that it does
  // not close and open again between two questions.
  if (state === 'line') terminal.textarea.inputMode = 'text';
  else if (state === 'key' || state === 'ended') terminal.textarea.inputMode = 'none';
  if (state !== 'busy') terminal.scrollToBottom();
  // On a short screen the help and the links are below the story: a key
  // pressed after scrolling down to them brings the story back into view.
  if (state === 'key' || state === 'line') {
    const { top, bottom } = terminalElement.getBoundingClientRect();
    if (top < 0 || bottom > window.innerHeight) terminalElement.scrollIntoView({ block: 'nearest' });
  }
  if (state === 'key' && performance.getEntriesByName('opening-shown').length === 0)
    performance.mark('opening-shown');
}

// Key presses the story has not taken yet, oldest first: keys typed while it
// writes wait here for the next pause or entry, as a terminal keeps them.
const pending = [];
let takeKeyPress = null;

function queueKeyPresses(presses) {
  pending.push(...presses);
  if (takeKeyPress && pending.length > 0) {
    const take = takeKeyPress;
    takeKeyPress = null;
    take(pending.shift());
  }
}

function nextKeyPress() {
  if (pending.length > 0) return Promise.resolve(pending.shift());
  return new Promise((resolve) => { takeKeyPress = resolve; });
}

// The way out for the keyboard. Every key may end a pause, Tab too, so the
// story lets go of Tab only after Ctrl+. (which its key table ignores and an
// answer cannot hold): the next Tab or Shift+Tab then moves the focus as the
// browser does. At the end Tab is always the browser's.
function isWayOut(event) {
  return event.ctrlKey && !event.altKey && !event.metaKey &&
         (event.key === '.' || event.code === 'Period');
}
function isModifier(event) {
  return ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph'].includes(event.key);
}
let tabLetGo = false;

function takeKey(event) {
  const ended = document.body.dataset.state === 'ended';
  if (event.key === 'Tab' && (ended || tabLetGo)) {
    if (event.type === 'keydown') tabLetGo = false;
    return;
  }
  event.preventDefault();
  if (event.type !== 'keydown') return;
  if (isWayOut(event)) {
    tabLetGo = true;
    return;
  }
  if (!isModifier(event)) tabLetGo = false;
  bell.allowSound();
  if (ended) {
    if (event.key === 'Enter' && !event.repeat) playAgain();
  } else {
    queueKeyPresses([keyPressOf(event)]);
  }
}

terminal.attachCustomKeyEventHandler((event) => {
  // An input method's keys are its own until it hands over the text.
  if (isPartOfComposition(event)) return true;
  takeKey(event);
  return false;
});

// Keys always reach the story: a key pressed while the page has the focus
// (after a click beside the story, say) goes to the terminal, and so does the
// focus. Links and buttons keep their own keys.
document.addEventListener('keydown', (event) => {
  if (event.target === terminal.textarea || event.target.closest?.('a, button') ||
      isPartOfComposition(event))
    return;
  terminal.focus();
  takeKey(event);
});
document.addEventListener('click', (event) => {
  // Text being selected on the page to copy is left selected.
  if (event.target.closest('a, button') || !document.getSelection().isCollapsed) return;
  terminal.focus();
});

// Composed and pasted text reaches the terminal as data; typed text without a
// key event (on-screen keyboards) only as an input event.
// Either way the terminal's input is emptied of what was taken, so that
// nothing in it is taken twice.
terminal.onData((text) => {
  terminal.textarea.value = '';
  if (document.body.dataset.state !== 'ended') queueKeyPresses(keyPressesOfText(text));
});
terminal.textarea.addEventListener('input', (event) => {
  if (event.isComposing || !event.inputType.startsWith('insert')) return;
  // The whole input, not the event's data: an Enter that comes without a key
  // event is a line break put into the input, with or without text before it.
  const text = terminal.textarea.value;
  terminal.textarea.value = '';
  if (document.body.dataset.state !== 'ended') queueKeyPresses(keyPressesOfText(text));
});

// A finger on the story. At a pause a tap is a key press, Enter: it ends the
// pause and leaves nothing for the next one. At an entry it brings up the
// on-screen keyboard. A finger that moves is scrolling the story, not tapping.
const TAP_SLOP_PX = 10;
let touchStart = null;
terminalElement.addEventListener('pointerdown', (event) => {
  touchStart = event.pointerType === 'mouse' ? null : { x: event.clientX, y: event.clientY };
});
terminalElement.addEventListener('pointercancel', () => { touchStart = null; });
terminalElement.addEventListener('pointerup', (event) => {
  const start = touchStart;
  touchStart = null;
  if (!start || Math.hypot(event.clientX - start.x, event.clientY - start.y) > TAP_SLOP_PX) return;
  const state = document.body.dataset.state;
  if (state === 'key') {
    bell.allowSound();
    queueKeyPresses([enterKeyPress()]);
  } else if (state === 'line') {
    // A focused input whose keyboard was put away shows it again only when
    // focused anew.
    terminal.blur();
    terminal.focus();
  }
});

async function compileProgram() {
  const url = new URL('strange-creature.wasm', import.meta.url);
  try {
    return await WebAssembly.compileStreaming(fetch(url));
  } catch {
    // A server that does not send .wasm as application/wasm.
    const response = await fetch(url);
    return WebAssembly.compile(await response.arrayBuffer());
  }
}

const program = compileProgram();

function storyEnded() {
  endNotice.hidden = false;
  // The notice as the device shows it: for keys, or for a finger.
  const shown = [...endNotice.querySelectorAll('p > span')].find((span) => span.getClientRects().length > 0);
  if (shown) reader.notice(shown);
  reader.speak();
  setState('ended');
}

// One run of the program: a fresh instance, as a new process would be.
async function play() {
  let unread = new Uint8Array(0); // the rest of a typed line, for the next read
  const encoder = new TextEncoder();

  const page = {
    write(bytes) {
      setState('busy');
      terminal.write(bytes, () => reader.story(bytes));
    },
    async nextKey() {
      await written(terminal);
      reader.speak();
      setState('key');
      const press = await nextKeyPress();
      setState('busy');
      return press.packed;
    },
    async readLine(size) {
      if (unread.length === 0) {
        await written(terminal);
        reader.speak();
        setState('line');
        const line = await editLine(terminal, nextKeyPress);
        reader.typed(line.echoed);
        if (line.interrupted) {
          // The program is stopped where it stands: it is never answered.
          storyEnded();
          return new Promise(() => {});
        }
        setState('busy');
        if (line.ended) return new Uint8Array(0);
        unread = encoder.encode(line.text);
      }
      const taken = unread.slice(0, size);
      unread = unread.subarray(taken.length);
      return taken;
    },
    ended() {
      written(terminal).then(storyEnded);
    },
  };

  const compiled = await program;
  await createStory({
    page,
    instantiateWasm(imports, instantiated) {
      WebAssembly.instantiate(compiled, imports).then((instance) => instantiated(instance));
      return {};
    },
  });
}

function playAgain() {
  endNotice.hidden = true;
  reader.clear();
  pending.length = 0;
  bell.reset();
  document.body.dataset.bells = '0';
  terminal.reset();
  terminal.focus();
  setState('busy');
  play().catch(couldNotLoad);
}

againButton.addEventListener('click', playAgain);

// For tests and tools: the terminal's lines from the first to the cursor's,
// wrapped lines joined, trailing blanks dropped.
window.strangeCreature = {
  transcript() {
    const buffer = terminal.buffer.active;
    const last = buffer.baseY + buffer.cursorY;
    const lines = [];
    for (let row = 0; row <= last; row += 1) {
      const line = buffer.getLine(row);
      const text = line ? line.translateToString(true) : '';
      if (line?.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
      else lines.push(text);
    }
    return lines;
  },
  // The terminal's columns and rows and its type size in CSS pixels.
  size() {
    return { columns: terminal.cols, rows: terminal.rows, fontSize: terminal.options.fontSize };
  },
  // Resolves to whether the story waits for the player: at a pause or an
  // answer with no key press left to take, or at the end; and everything
  // written is on the terminal. Nothing changes then until the player does
  // something, so a test waiting for other text can stop waiting. A key the
  // browser has already taken reaches the page before the next frame but one.
  async waitsForPlayer() {
    const state = document.body.dataset.state;
    const waiting = () => document.body.dataset.state === state &&
      (state === 'ended' || ((state === 'key' || state === 'line') && pending.length === 0));
    if (!waiting()) return false;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await written(terminal);
    return waiting();
  },
};

function couldNotLoad() {
  const message = 'お話を読み込めませんでした。 (The story could not be loaded.)\n';
  terminal.write(message, () => {
    reader.typed(message);
    reader.speak();
  });
}

document.body.dataset.bells = '0';
play().catch(couldNotLoad);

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
