// One typed line, read the way a terminal in line mode reads it: characters
// are echoed where they are typed (a wide character takes two cells),
// Backspace takes back the last one, Enter ends the line. Ctrl+D ends the
// input on an empty line and hands over what is there on any other; Ctrl+C
// interrupts the program, as it does outside a pause.

import { ALT, CTRL, VK_BACKSPACE, VK_C, VK_D, VK_ENTER } from './keys.js';

export function written(terminal, data = '') {
  return new Promise((resolve) => terminal.write(data, resolve));
}

// Where the next character will stand, as an absolute line of the buffer and
// a column. A cursor past the last column wraps with the next character.
function nextCell(terminal) {
  const buffer = terminal.buffer.active;
  const row = buffer.baseY + buffer.cursorY;
  return buffer.cursorX >= terminal.cols ? { row: row + 1, column: 0 } : { row, column: buffer.cursorX };
}

// Echoes a typed character and says where it stands: a marker on its row,
// which follows the row when the terminal is resized (the screen turned, the
// on-screen keyboard opened) and earlier lines rewrap, and its column. A wide
// character that does not fit at the end of a row goes to the next one.
async function echo(terminal, text) {
  const before = nextCell(terminal);
  await written(terminal, text);
  const marker = terminal.registerMarker(0);
  return { text, marker, column: marker.line === before.row ? before.column : 0 };
}

function isTypedCharacter(text) {
  return text !== '' && text >= ' ' && text !== '\x7f';
}

function finish(typed, result) {
  for (const character of typed) character.marker.dispose();
  return result;
}

// Resolves to { text } (the line, with its line feed when Enter ended it),
// { ended: true } for Ctrl+D on an empty line, or { interrupted: true }; and
// `echoed`, what the row shows of it in the end.
export async function editLine(terminal, nextKeyPress) {
  const typed = []; // { text, marker, column }: each character and where it began
  for (;;) {
    const press = await nextKeyPress();
    const { virtualKey, modifiers } = press;
    const line = typed.map((c) => c.text).join('');
    if (virtualKey === VK_ENTER && !(modifiers & ALT)) {
      await written(terminal, '\n');
      return finish(typed, { text: `${line}\n`, echoed: line });
    }
    if (virtualKey === VK_D && modifiers === CTRL) {
      if (typed.length === 0) return { ended: true, echoed: '' };
      return finish(typed, { text: line, echoed: line });
    }
    if (virtualKey === VK_C && modifiers === CTRL) {
      await written(terminal, '^C');
      return finish(typed, { interrupted: true, echoed: `${line}^C` });
    }
    if (virtualKey === VK_BACKSPACE && !(modifiers & (CTRL | ALT))) {
      const last = typed.pop();
      if (last) {
        const screenRow = last.marker.line - terminal.buffer.active.baseY + 1;
        last.marker.dispose();
        await written(terminal, `\x1b[${screenRow};${last.column + 1}H\x1b[J`);
      }
      continue;
    }
    if (isTypedCharacter(press.text)) typed.push(await echo(terminal, press.text));
    // Anything else (cursor keys, function keys, other control keys) has no
    // place in a line of digits and is let go.
  }
}
