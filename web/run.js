// One run of the program: a fresh instance, as a new process would be. The
// program asks the page for three things (show these bytes, the next key
// press, the next typed line) and says when the story is over; see
// console/web/console_web.cpp. Here each ask moves the story's state.

import createStory from './strange-creature.js';
import { editLine, written } from './line_editor.js';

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

// Compiled once, for every run.
const program = compileProgram();

// `story` is the state (story_state.js), `input` the key presses (input.js),
// `reader` what the screen reader is told (reader.js); `end()` is called when
// the story is over and all it wrote is shown. Rejects when the program
// cannot be loaded.
export async function run({ terminal, story, input, reader, end }) {
  let unread = new Uint8Array(0); // the rest of a typed line, for the next read
  const encoder = new TextEncoder();

  const page = {
    write(bytes) {
      story.busy();
      terminal.write(bytes, () => reader.story(bytes));
    },
    async nextKey() {
      await written(terminal);
      story.waitForKey();
      const press = await input.nextKeyPress();
      story.busy();
      return press.packed;
    },
    async readLine(size) {
      if (unread.length === 0) {
        await written(terminal);
        story.waitForLine();
        const line = await editLine(terminal, input.nextKeyPress);
        reader.typed(line.echoed);
        if (line.interrupted) {
          // The program is stopped where it stands: it is never answered.
          end();
          return new Promise(() => {});
        }
        story.busy();
        if (line.ended) return new Uint8Array(0);
        unread = encoder.encode(line.text);
      }
      const taken = unread.slice(0, size);
      unread = unread.subarray(taken.length);
      return taken;
    },
    ended() {
      written(terminal).then(end);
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
