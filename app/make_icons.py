"""The program's icon in the raster forms its builds need, drawn from its one
drawing, app/icon.svg: square PNGs for the web page, and the ICO file the
Windows program carries as its icon resource. The SVG itself is what the
Linux desktop and the page show as it is.

The drawing is pixel art: an SVG whose view box is the picture's grid and
whose shapes are rectangles on it, each filled with one colour. Each cell of
the grid becomes a square block, so every size stays sharp. Anything else in
the SVG (another shape, a transform, a fraction) is refused rather than drawn
wrong. The files hold no time or name, so the same drawing always gives the
same bytes.

    make_icons.py DRAWING png SIZE OUTPUT
    make_icons.py DRAWING ico OUTPUT"""

import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib

SVG = "{http://www.w3.org/2000/svg}"
# What Windows shows: the title bar and small lists (16), Explorer's icon
# views (32, 48, 64) and its large tiles (256). Multiples of the drawing's
# grid, so that every block is whole.
ICO_SIZES = (16, 32, 48, 64, 256)


def read_drawing(path):
    """The drawing's cells: rows of (r, g, b), top row first."""
    root = ElementTree.parse(path).getroot()
    if root.tag != SVG + "svg":
        sys.exit(f"{path}: not an SVG")
    box = root.get("viewBox", "").split()
    if len(box) != 4 or box[:2] != ["0", "0"] or box[2] != box[3] or not box[2].isdigit():
        sys.exit(f"{path}: the view box must be a square grid from 0 0, not {box}")
    size = int(box[2])
    cells = [[None] * size for _ in range(size)]
    for shape in root:
        if shape.tag != SVG + "rect" or set(shape.keys()) - {"x", "y", "width", "height", "fill"}:
            sys.exit(f"{path}: only rectangles with x, y, width, height and fill: {shape.tag}")
        x, y, width, height = (shape.get(name, "0") for name in ("x", "y", "width", "height"))
        if not all(value.isdigit() for value in (x, y, width, height)):
            sys.exit(f"{path}: a rectangle off the grid: {x} {y} {width} {height}")
        x, y, width, height = int(x), int(y), int(width), int(height)
        if x + width > size or y + height > size:
            sys.exit(f"{path}: a rectangle outside the view box: {x} {y} {width} {height}")
        fill = shape.get("fill", "")
        if len(fill) != 7 or fill[0] != "#":
            sys.exit(f"{path}: colours are written #rrggbb, not {fill!r}")
        colour = tuple(bytes.fromhex(fill[1:]))
        for row in cells[y:y + height]:
            row[x:x + width] = [colour] * width
    if any(None in row for row in cells):
        sys.exit(f"{path}: some cells are left unpainted")
    return cells


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data)))


def png(cells, size, alpha=False):
    """The drawing as a size x size PNG: palette colours, or 8-bit RGBA
    (alpha=True) as icons inside an ICO file are best given."""
    grid = len(cells)
    if size % grid:
        sys.exit(f"{size} is not a multiple of the drawing's {grid} cells")
    scale = size // grid
    colours = sorted({colour for row in cells for colour in row})
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # no filter
        for colour in cells[y // scale]:
            if alpha:
                pixel = bytes(colour) + b"\xff"
            else:
                pixel = bytes([colours.index(colour)])
            rows += pixel * scale
    header = struct.pack(">IIBBBBB", size, size, 8, 6 if alpha else 3, 0, 0, 0)
    palette = b"" if alpha else chunk(b"PLTE", b"".join(bytes(c) for c in colours))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + palette +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def ico(cells):
    """An ICO file of PNG images, one for each of ICO_SIZES."""
    images = [png(cells, size, alpha=True) for size in ICO_SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = len(data) + 16 * len(images)
    for size, image in zip(ICO_SIZES, images):
        # Width and height 0 mean 256; no colour table; one plane, 32 bits.
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return data + b"".join(images)


def main():
    arguments = sys.argv[1:]
    if len(arguments) == 4 and arguments[1] == "png" and arguments[2].isdigit():
        made = png(read_drawing(arguments[0]), int(arguments[2]))
    elif len(arguments) == 3 and arguments[1] == "ico":
        made = ico(read_drawing(arguments[0]))
    else:
        sys.exit(__doc__)
    with open(arguments[-1], "wb") as f:
        f.write(made)


if __name__ == "__main__":
    main()
