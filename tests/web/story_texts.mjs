// The story's texts as the program holds them: every `inline constexpr Text
// NAME = "..." "...";` of story/texts.hpp, its literals joined, C escapes and
// macros expanded. The browser test checks the terminal against these.

import { readFileSync } from 'node:fs';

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

export function storyTexts(path) {
  const source = readFileSync(path, 'utf8');
  const macros = {};
  for (const [, name, value] of source.matchAll(/^#define (\w+) (".*")$/gm))
    macros[name] = tokens(value)[0].literal;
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
