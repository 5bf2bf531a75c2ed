// What tests and tools may ask the page, as window.strangeCreature: the
// terminal's text and size, and whether the story waits for the player.

import { written } from './line_editor.js';

export function offerTestApi({ terminal, story, input }) {
  window.strangeCreature = {
    // The terminal's lines from the first to the cursor's, wrapped lines
    // joined, trailing blanks dropped.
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
    // answer with no key press left to take, or at the end (or the page has
    // given up loading it); and everything written is on the terminal.
    // Nothing changes then until the player does something, so a test
    // waiting for other text can stop waiting. A key the browser has already
    // taken reaches the page before the next frame but one.
    async waitsForPlayer() {
      const state = story.current;
      const waiting = () => story.current === state &&
        (state === 'ended' || state === 'failed' ||
         ((state === 'key' || state === 'line') && input.pending === 0));
      if (!waiting()) return false;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      await written(terminal);
      return waiting();
    },
  };
}
