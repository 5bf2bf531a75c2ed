// The page around the story: a terminal to show it in, the keyboard, and one
// run of the program after another. The program asks the page for three
// things (show these bytes, the next key press, the next typed line) and says
// when the story is over; see console/web/console_web.cpp.
//
// document.body.dataset.state tells tools and tests where the story is:
// "loading", "busy" (writing), "key" (a pause waits), "line" (an answer is
// being typed) or "ended". dataset.bells counts the bells of the run.

import { Terminal } from './vendor/xterm.js';
import createStory from './strange-creature.js';
import { createBell } from './bell.js';
import { isPartOfComposition, keyPressesOfText, keyPressOf } from './keys.js';
import { editLine, written } from './line_editor.js';

const terminalElement = document.getElementById('terminal');
const endNotice = document.getElementById('end');
const againButton = document.getElementById('again');

const terminal = new Terminal({
  cols: 80,
  rows: 25,
  convertEol: true,
  screenReaderMode: true,
  // The terminal measures its cells in the font it is given: the stack
  // comes from the style sheet.
  fontFamily: getComputedStyle(terminalElement).getPropertyValue('--terminal-fonts').trim(),
  fontSize: 16,
  scrollback: 1000,
  cursorBlink: false,
});
terminal.open(terminalElement);
terminal.focus();

const bell = createBell(terminalElement);
terminal.onBell(() => {
  bell.ring();
  document.body.dataset.bells = String(bell.count);
});

function setState(state) {
  document.body.dataset.state = state;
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

terminal.attachCustomKeyEventHandler((event) => {
  // An input method's keys are its own until it hands over the text.
  if (isPartOfComposition(event)) return true;
  event.preventDefault();
  if (event.type !== 'keydown') return false;
  bell.allowSound();
  if (document.body.dataset.state === 'ended') {
    if (event.key === 'Enter' && !event.repeat) playAgain();
  } else {
    queueKeyPresses([keyPressOf(event)]);
  }
  return false;
});

// Composed and pasted text reaches the terminal as data; typed text without a
// key event (some on-screen keyboards) only as an input event.
terminal.onData((text) => {
  if (document.body.dataset.state !== 'ended') queueKeyPresses(keyPressesOfText(text));
});
terminal.textarea.addEventListener('input', (event) => {
  if (event.inputType !== 'insertText' || event.isComposing || !event.data) return;
  terminal.textarea.value = '';
  if (document.body.dataset.state !== 'ended') queueKeyPresses(keyPressesOfText(event.data));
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
  setState('ended');
  endNotice.hidden = false;
}

// One run of the program: a fresh instance, as a new process would be.
async function play() {
  let unread = new Uint8Array(0); // the rest of a typed line, for the next read
  const encoder = new TextEncoder();

  const page = {
    write(bytes) {
      setState('busy');
      terminal.write(bytes);
    },
    async nextKey() {
      await written(terminal);
      setState('key');
      const press = await nextKeyPress();
      setState('busy');
      return press.packed;
    },
    async readLine(size) {
      if (unread.length === 0) {
        await written(terminal);
        setState('line');
        const line = await editLine(terminal, nextKeyPress);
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
};

function couldNotLoad() {
  terminal.write('お話を読み込めませんでした。 (The story could not be loaded.)\n');
}

document.body.dataset.bells = '0';
play().catch(couldNotLoad);
