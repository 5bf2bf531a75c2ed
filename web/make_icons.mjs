// The site's icons, drawn here from one small picture of the creature: an SVG
// for browsers that take one, and the PNG sizes an installed web app needs.
// Each pixel of the picture becomes a square block, so the PNGs stay sharp
// and small (a palette of three colours, compressed rows).
//
//   node make_icons.mjs OUTPUT_DIR

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

// '.' background, '#' the creature, 'o' its eyes.
const PICTURE = [
  '................',
  '................',
  '.....######.....',
  '...##########...',
  '..############..',
  '..##oo####oo##..',
  '.###oo####oo###.',
  '.##############.',
  '.####......####.',
  '.##############.',
  '..############..',
  '...##########...',
  '....#......#....',
  '...#......#.....',
  '..#......#......',
  '................',
];
const COLOURS = { '.': '#1b1b1b', '#': '#77cc66', o: '#ffcc66' };
const SYMBOLS = Object.keys(COLOURS);
const PNG_SIZES = [192, 512];

function svg() {
  const size = PICTURE.length;
  const rects = [];
  PICTURE.forEach((row, y) => {
    // One rectangle for each run of the same colour on a row.
    for (let x = 0; x < row.length;) {
      let end = x;
      while (row[end] === row[x]) end += 1;
      if (row[x] !== '.')
        rects.push(`<rect x="${x}" y="${y}" width="${end - x}" height="1" fill="${COLOURS[row[x]]}"/>`);
      x = end;
    }
  });
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" ` +
         `shape-rendering="crispEdges">\n<rect width="${size}" height="${size}" ` +
         `fill="${COLOURS['.']}"/>\n${rects.join('\n')}\n</svg>\n`;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const typed = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

function png(size) {
  const scale = size / PICTURE.length;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per palette index
  header[9] = 3; // palette colours
  const palette = Buffer.from(SYMBOLS.flatMap((s) => [1, 3, 5].map((i) =>
    parseInt(COLOURS[s].slice(i, i + 2), 16))));
  const rows = [];
  for (let y = 0; y < size; y += 1) {
    const row = PICTURE[Math.floor(y / scale)];
    rows.push(0, ...Array.from({ length: size }, (_, x) =>
      SYMBOLS.indexOf(row[Math.floor(x / scale)]))); // each row unfiltered
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('PLTE', palette),
    chunk('IDAT', deflateSync(Buffer.from(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const [outputDir] = process.argv.slice(2);
if (!outputDir) {
  console.error('usage: node make_icons.mjs OUTPUT_DIR');
  process.exit(2);
}
writeFileSync(join(outputDir, 'icon.svg'), svg());
for (const size of PNG_SIZES) writeFileSync(join(outputDir, `icon-${size}.png`), png(size));
