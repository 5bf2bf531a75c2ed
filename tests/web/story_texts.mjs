// The story's texts as the program holds them: every `inline constexpr Text
// NAME = "..." "...";` of story/texts.hpp, its literals joined, C escapes and
// macros expanded. The browser test checks the terminal against these.
//
// A macro may come from a header the header includes ("story/..."), found
// from the top of the source tree or, for the headers a build writes (the
// contact address), in the folder STRANGE_CREATURE_GENERATED_DIR names: the
// build's generated/, which ctest sets for each test.

import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const ESCAPES = { n: '\n', a: '\x07', t: '\t', '"': '"', '\\': '\\' };

// The source as tokens: string literals (decoded), identifiers and single
// characters; comments dropped.
function tokens(source) {
  const result = [];
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    if (source.startsWith('//', i)) {
      i = source.indexOf('\n', i);
      if (i < 0) break;
    } else if (c === '"') {
      let text = '';
      for (i += 1; source[i] !== '"'; i += 1) {
        if (source[i] === '\\') {
          i += 1;
          if (!(source[i] in ESCAPES)) throw new Error(`unknown escape \\${source[i]}`);
          text += ESCAPES[source[i]];
        } else {
          text += source[i];
        }
      }
      i += 1;
      result.push({ literal: text });
    } else if (/[A-Za-z_]/.test(c)) {
      const name = /^[A-Za-z_0-9]+/.exec(source.slice(i))[0];
      result.push({ name });
      i += name.length;
    } else {
      if (!/\s/.test(c)) result.push({ char: c });
      i += 1;
    }
  }
  return result;
}

// Each `#define NAME "..."` of the header and of the headers it includes.
function macrosOf(path, sourceRoot) {
  const source = readFileSync(path, 'utf8');
  const macros = {};
  for (const [, included] of source.matchAll(/^#include "(.*)"$/gm)) {
    const places = [sourceRoot, process.env.STRANGE_CREATURE_GENERATED_DIR].filter(Boolean);
    const found = places.map((place) => join(place, included)).find(existsSync);
    if (found === undefined) {
      throw new Error(`${path}: ${included} is neither in ${sourceRoot} nor in ` +
                      'STRANGE_CREATURE_GENERATED_DIR (the build\'s generated/ folder)');
    }
    Object.assign(macros, macrosOf(found, sourceRoot));
  }
  for (const [, name, value] of source.matchAll(/^#define (\w+) (".*")$/gm))
    macros[name] = tokens(value)[0].literal;
  return macros;
}

export function storyTexts(path) {
  const source = readFileSync(path, 'utf8');
  // story/texts.hpp, two folders below the top.
  const macros = macrosOf(path, dirname(dirname(path)));
  const all = tokens(source.replace(/^#.*$/gm, ''));
  const texts = {};
  for (let i = 0; i < all.length; i += 1) {
    if (all[i].name !== 'Text' || all[i - 1]?.name !== 'constexpr') continue;
    const name = all[i + 1].name;
    let text = '';
    let j = i + 3; // past the name and "="
    for (; all[j].char !== ';'; j += 1) {
      if ('literal' in all[j]) text += all[j].literal;
      else if (all[j].name in macros) text += macros[all[j].name];
      else throw new Error(`${name}: unexpected ${JSON.stringify(all[j])}`);
    }
    texts[name] = text;
  }
  return texts;
}

// Everything the story shows before its first question: the opening, the
// encounter and the first menu, with the key that ends the opening's pause
// unshown.
export function upToFirstMenu(texts) {
  return texts.TEXT_OPENING + texts.TEXT_ENCOUNTER + texts.TEXT_FIRST_MENU;
}
