// What a screen reader is told while the story plays: a log of the page's own
// (role="log", polite) that gets each text the story writes, each answer as
// it was entered and the notice at the end, once the terminal shows them.
// The terminal's own announcements stop after twenty lines until it handles
// a key itself, which it never does here, so they are switched off and this
// log speaks for it; the terminal's rows stay there for reading row by row.
//
// One entry for each text, one paragraph for each line that has words on it:
// empty lines, bells and control characters are not read out.

const CONTROLS = /\x1b\[[0-?]*[ -/]*[@-~]|[\x00-\x09\x0b-\x1f\x7f]/g;

export function createReader(element) {
  let decoder = new TextDecoder();

  function add(lines) {
    const spoken = lines.map((line) => line.replace(CONTROLS, '')).filter((line) => line.trim() !== '');
    if (spoken.length === 0) return;
    const entry = document.createElement('div');
    for (const line of spoken) {
      const paragraph = document.createElement('p');
      paragraph.textContent = line;
      entry.append(paragraph);
    }
    element.append(entry);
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
    // Words of the page (the notice at the end), with their languages.
    notice(node) {
      const entry = document.createElement('div');
      entry.append(node.cloneNode(true));
      element.append(entry);
    },
    // A new run starts with an empty log.
    clear() {
      element.replaceChildren();
      decoder = new TextDecoder();
    },
  };
}
