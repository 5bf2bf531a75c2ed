// What a screen reader is told while the story plays: a log of the page's own
// (role="log", polite) that gets, each time the story waits for the player,
// everything it wrote since it last waited: the answer as it was entered, the
// story's lines, and at the end the page's notice.
//
// One paragraph for each of those steps, its lines separated by line breaks,
// added in one go once the terminal shows them. Screen readers speak what is
// added to a log in the order it comes, but not reliably: Orca speaks only
// the last of several nodes added at once, and Chromium may hand over the
// nodes of one change out of order. A single node with a single text has no
// order to lose. The log has no name, for a named log's name is read out
// before every addition.
//
// What was read stays in the log, where the screen reader's reading keys find
// it line by line; the terminal's own rows are kept out of the accessibility
// tree (see page.js). Empty lines, bells and control characters are not read
// out.

const CONTROLS = /\x1b\[[0-?]*[ -/]*[@-~]|[\x00-\x09\x0b-\x1f\x7f]/g;

export function createReader(element) {
  let decoder = new TextDecoder();
  let unread = []; // the lines of the step so far
  let notice = null; // the page's notice at the end, with its languages

  function add(lines) {
    unread.push(...lines.map((line) => line.replace(CONTROLS, '')).filter((line) => line.trim() !== ''));
  }

  return {
    // Bytes the story wrote, as UTF-8; a character split between two writes
    // is read with the second.
    story(bytes) {
      add(decoder.decode(bytes, { stream: true }).split('\n'));
    },
    // A line the player typed, as the terminal echoed it, or the page's own
    // words on the terminal.
    typed(text) {
      add(text.split('\n'));
    },
    // Words of the page (the notice at the end), after the story's last.
    notice(node) {
      notice = node;
    },
    // The story waits for the player: the step is read out.
    speak() {
      if (unread.length === 0 && !notice) return;
      const paragraph = document.createElement('p');
      paragraph.textContent = unread.join('\n');
      if (notice) {
        if (unread.length > 0) paragraph.append('\n');
        paragraph.append(...notice.cloneNode(true).childNodes);
      }
      element.append(paragraph);
      unread = [];
      notice = null;
    },
    // A new run starts with an empty log.
    clear() {
      element.replaceChildren();
      decoder = new TextDecoder();
      unread = [];
      notice = null;
    },
  };
}
