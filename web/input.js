// What the device gives the story: keys, text from input methods, pastes and
// on-screen keyboards, and taps on the story. Every key press goes into one
// queue, oldest first, which the program takes from at a pause or an entry:
// keys typed while it writes wait there, as a terminal keeps them.
//
// Keys belong to the story while it plays, Tab too; Ctrl+, and Ctrl+. are the
// keyboard's way out (see isWayOut). At the end keys play again.

import { enterKeyPress, isPartOfComposition, keyPressesOfText, keyPressOf } from './keys.js';

// A finger that moves further than this is scrolling the story, not tapping.
const TAP_SLOP_PX = 10;

// The way out for the keyboard. Every key may end a pause, Tab too, so the
// story lets go of Tab only after Ctrl+, or Ctrl+. (which its key table
// ignores and an answer cannot hold): the next Tab or Shift+Tab then moves
// the focus as the browser does. At the end Tab is always the browser's.
// Ctrl+, is there for Firefox on Linux, where GTK opens its emoji picker on
// Ctrl+. whatever the page does with the key, and the next Tab moves inside
// the picker.
function isWayOut(event) {
  return event.ctrlKey && !event.altKey && !event.metaKey &&
         (event.key === ',' || event.code === 'Comma' || event.key === '.' || event.code === 'Period');
}
function isModifier(event) {
  return ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph'].includes(event.key);
}

// `story` is the state (story_state.js), `bell` may sound once a key has been
// pressed, `playAgain()` starts a new run.
export function takeInput({ terminal, element, story, bell, playAgain }) {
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

  // The on-screen keyboard, for typing answers: one with an Enter key that
  // corrects and capitalises nothing (xterm.js turns off the rest), and none
  // until an answer is asked for.
  terminal.textarea.enterKeyHint = 'enter';
  terminal.textarea.setAttribute('autocomplete', 'off');
  terminal.textarea.inputMode = 'none';
  story.follow((state) => {
    // It comes up only where something is typed: a pause takes a tap. While
    // the story writes it is left as it is, so that it does not close and
    // open again between two questions.
    if (state === 'line') terminal.textarea.inputMode = 'text';
    else if (state === 'key' || state === 'ended') terminal.textarea.inputMode = 'none';
  });

  let tabLetGo = false;

  function takeKey(event) {
    const ended = story.current === 'ended';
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
  // (after a click beside the story, say) goes to the terminal, and so does
  // the focus. Links and buttons keep their own keys.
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

  // Composed and pasted text reaches the terminal as data; typed text without
  // a key event (on-screen keyboards) only as an input event. Either way the
  // terminal's input is emptied of what was taken, so that nothing in it is
  // taken twice.
  terminal.onData((text) => {
    terminal.textarea.value = '';
    if (story.current !== 'ended') queueKeyPresses(keyPressesOfText(text));
  });
  terminal.textarea.addEventListener('input', (event) => {
    if (event.isComposing || !event.inputType.startsWith('insert')) return;
    // The whole input, not the event's data: an Enter that comes without a
    // key event is a line break put into the input, with or without text
    // before it.
    const text = terminal.textarea.value;
    terminal.textarea.value = '';
    if (story.current !== 'ended') queueKeyPresses(keyPressesOfText(text));
  });

  // A finger on the story. At a pause a tap is a key press, Enter: it ends
  // the pause and leaves nothing for the next one. At an entry it brings up
  // the on-screen keyboard.
  let touchStart = null;
  element.addEventListener('pointerdown', (event) => {
    touchStart = event.pointerType === 'mouse' ? null : { x: event.clientX, y: event.clientY };
  });
  element.addEventListener('pointercancel', () => { touchStart = null; });
  element.addEventListener('pointerup', (event) => {
    const start = touchStart;
    touchStart = null;
    if (!start || Math.hypot(event.clientX - start.x, event.clientY - start.y) > TAP_SLOP_PX) return;
    if (story.current === 'key') {
      bell.allowSound();
      queueKeyPresses([enterKeyPress()]);
    } else if (story.current === 'line') {
      // A focused input whose keyboard was put away shows it again only when
      // focused anew.
      terminal.blur();
      terminal.focus();
    }
  });

  return {
    // Resolves to the oldest key press not taken yet, as soon as there is one.
    nextKeyPress() {
      if (pending.length > 0) return Promise.resolve(pending.shift());
      return new Promise((resolve) => { takeKeyPress = resolve; });
    },
    // How many key presses wait to be taken.
    get pending() {
      return pending.length;
    },
    // A new run takes nothing typed during the last.
    clear() {
      pending.length = 0;
    },
  };
}
