"""The Windows program carries its icon: the .exe has an icon group resource
(listed and extracted by wrestool, Debian icoutils) whose images, decoded by
ImageMagick, are pixel for pixel the page's icon (app/icon.svg, which the web
site serves as it is) as librsvg draws it at the same size (rsvg-convert,
Debian librsvg2-bin). Neither tool shares code with the script that drew the
icon, so a fault in its PNG or ICO writing shows here.

    test_exe_icon.py EXE DRAWING

A test is skipped only when a tool it needs is missing."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import finish, need  # noqa: E402

# What Explorer, the taskbar and the title bar pick from.
NEEDED_SIZES = {16, 32, 48, 256}


def pixels(image_path, frame=None):
    """An image's pixels as 8-bit RGBA bytes (ImageMagick)."""
    source = image_path if frame is None else f"ico:{image_path}[{frame}]"
    return subprocess.run(["convert", source, "-depth", "8", "rgba:-"], check=True,
                          stdout=subprocess.PIPE).stdout


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    exe, drawing = sys.argv[1:]
    need("wrestool", "convert", "rsvg-convert")

    listed = subprocess.run(["wrestool", "-l", exe], check=True, stdout=subprocess.PIPE,
                            text=True).stdout
    print(listed)
    if not re.search(r"^--type=14 .*\[type=group_icon ", listed, re.MULTILINE):
        sys.exit(f"{exe} has no icon group resource")

    scratch = tempfile.mkdtemp()
    try:
        icon = os.path.join(scratch, "icon.ico")
        subprocess.run(["wrestool", "-x", "--type=14", "-o", icon, exe], check=True)
        with open(icon, "rb") as f:
            data = f.read()
        reserved, kind, count = struct.unpack_from("<HHH", data)
        if (reserved, kind) != (0, 1) or count == 0:
            sys.exit(f"the extracted icon group is no icon file: {data[:6]!r}")
        sizes = [(data[6 + 16 * i] or 256, data[7 + 16 * i] or 256) for i in range(count)]
        print(f"{count} images: {', '.join(f'{w}x{h}' for w, h in sizes)}")
        failures = []
        if not NEEDED_SIZES <= {w for w, h in sizes if w == h}:
            failures.append(f"sizes {sorted(NEEDED_SIZES)} wanted, found {sizes}")
        for frame, (width, height) in enumerate(sizes):
            drawn = os.path.join(scratch, f"drawing-{width}x{height}.png")
            subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), "-o", drawn,
                            drawing], check=True)
            expected = pixels(drawn)
            got = pixels(icon, frame)
            if got != expected:
                differing = sum(got[i:i + 4] != expected[i:i + 4] for i in range(0, len(expected), 4))
                failures.append(f"the {width}x{height} image is not the drawing: "
                                f"{len(got)} bytes for {len(expected)}, "
                                f"{differing} pixels differ")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    finish(failures, "the program's icon is the page's: passed")


if __name__ == "__main__":
    main()
