// A key press as the story's key table expects it: what a Windows console
// reports for the key. The character it types (when it types one without
// Ctrl or Alt), the key's virtual key code and the Shift, Ctrl and Alt flags.
// Everything else (which keys end a pause, which leave a second part for the
// next one) is decided by the program from these three.

export const SHIFT = 1;
export const CTRL = 2;
export const ALT = 4;

export const VK_BACKSPACE = 0x08;
export const VK_ENTER = 0x0d;
export const VK_C = 0x43;
export const VK_D = 0x44;

// Virtual key codes by KeyboardEvent.code, for the keys that are not letters,
// digits, keypad digits or function keys.
const KEYS_BY_CODE = new Map([
  ['Backspace', 0x08], ['Tab', 0x09], ['Enter', 0x0d], ['NumpadEnter', 0x0d],
  ['Escape', 0x1b], ['Space', 0x20],
  ['PageUp', 0x21], ['PageDown', 0x22], ['End', 0x23], ['Home', 0x24],
  ['ArrowLeft', 0x25], ['ArrowUp', 0x26], ['ArrowRight', 0x27], ['ArrowDown', 0x28],
  ['Insert', 0x2d], ['Delete', 0x2e],
  ['NumpadMultiply', 0x6a], ['NumpadAdd', 0x6b], ['NumpadSubtract', 0x6d],
  ['NumpadDecimal', 0x6e], ['NumpadDivide', 0x6f],
  ['Semicolon', 0xba], ['Equal', 0xbb], ['Comma', 0xbc], ['Minus', 0xbd],
  ['Period', 0xbe], ['Slash', 0xbf], ['Backquote', 0xc0], ['BracketLeft', 0xdb],
  ['Backslash', 0xdc], ['BracketRight', 0xdd], ['Quote', 0xde],
  ['ShiftLeft', 0x10], ['ShiftRight', 0x10], ['ControlLeft', 0x11], ['ControlRight', 0x11],
  ['AltLeft', 0x12], ['AltRight', 0x12], ['CapsLock', 0x14], ['NumLock', 0x90],
  ['MetaLeft', 0x5b], ['MetaRight', 0x5c],
]);

// With Num Lock off the keypad's keys are the editing keys printed on them,
// and the browser says so in `key` while `code` still names the keypad key.
const EDITING_KEYS_BY_KEY = new Map([
  ['PageUp', 0x21], ['PageDown', 0x22], ['End', 0x23], ['Home', 0x24],
  ['ArrowLeft', 0x25], ['ArrowUp', 0x26], ['ArrowRight', 0x27], ['ArrowDown', 0x28],
  ['Insert', 0x2d], ['Delete', 0x2e], ['Clear', 0x0c],
]);

export function virtualKeyOf(event) {
  const editing = EDITING_KEYS_BY_KEY.get(event.key);
  if (editing !== undefined) return editing;
  let match;
  if ((match = /^Key([A-Z])$/.exec(event.code))) return match[1].charCodeAt(0);
  if ((match = /^Digit([0-9])$/.exec(event.code))) return 0x30 + Number(match[1]);
  if ((match = /^Numpad([0-9])$/.exec(event.code))) return 0x60 + Number(match[1]);
  if ((match = /^F([0-9]+)$/.exec(event.code))) return 0x6f + Number(match[1]);
  return KEYS_BY_CODE.get(event.code) ?? 0;
}

export function modifiersOf(event) {
  // AltGr is reported as Ctrl+Alt on some systems; it only chooses a character.
  const altGraph = event.getModifierState?.('AltGraph') ?? false;
  return (event.shiftKey ? SHIFT : 0) | (event.ctrlKey && !altGraph ? CTRL : 0) |
         (event.altKey && !altGraph ? ALT : 0);
}

// The character a key types, when it types exactly one and no Ctrl or Alt is
// held (with those the key table has the code, as on Windows); otherwise ''.
export function characterOf(event, modifiers) {
  if (modifiers & (CTRL | ALT)) return '';
  return [...event.key].length === 1 ? event.key : '';
}

const encoder = new TextEncoder();

// The form the program takes a key press in: character byte | virtual key
// << 8 | modifiers << 24. A character of several bytes counts by its first.
function packed(text, virtualKey, modifiers) {
  const character = text === '' ? 0 : encoder.encode(text)[0];
  return character | (virtualKey << 8) | (modifiers << 24);
}

// A queued key press: `text` for the line editor, `packed` for a pause.
export function keyPressOf(event) {
  const modifiers = modifiersOf(event);
  const virtualKey = virtualKeyOf(event);
  const text = characterOf(event, modifiers);
  return { text, virtualKey, modifiers, packed: packed(text, virtualKey, modifiers) };
}

// Enter, as its key reports it: no character of its own, the key does it.
export function enterKeyPress() {
  return { text: '', virtualKey: VK_ENTER, modifiers: 0, packed: packed('', VK_ENTER, 0) };
}

// Text that arrives without a key of its own (an input method's composed
// characters, a paste, an on-screen keyboard): one key press for each
// character, and Enter for each line break.
export function keyPressesOfText(text) {
  return [...text.replace(/\r\n?/g, '\n')].map((character) => {
    if (character === '\n') return enterKeyPress();
    return { text: character, virtualKey: 0, modifiers: 0, packed: packed(character, 0, 0) };
  });
}

// Keys that are not key presses of their own: an input method composing,
// a dead key waiting for the letter it accents.
export function isPartOfComposition(event) {
  return event.isComposing || event.keyCode === 229 || event.key === 'Process' ||
         event.key === 'Dead';
}
