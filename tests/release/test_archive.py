"""The Windows zip and the site's tar.gz are the same bytes whatever order
the file system lists a folder in. The same files are staged on the disk,
on a tmpfs (when /dev/shm is one) in the opposite order of creation, and
packed a third time from the disk with every folder listed backwards, which
shows the fault on any file system; all three must give one archive, and
that archive must hold every staged file.

    test_archive.py ARCHIVE_PY SCRATCH_DIR"""

import importlib.util
import io
import os
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import finish  # noqa: E402

# Several names in each folder, so that any two listing orders differ;
# upper case, digits and a dot sort differently by bytes than by eye.
FILES = {
    "index.html": b"<!doctype html>\n",
    "app.js": b"export {};\n",
    "Zeta.css": b"body {}\n",
    "sw.js": b"self;\n",
    "fonts/b.woff2": b"\x00\x01",
    "fonts/a.woff2": b"\x02\x03",
    "fonts/10.txt": b"ten\n",
    "fonts/9.txt": b"nine\n",
    "run.sh": b"#!/bin/sh\n",
}
EXECUTABLE = {"run.sh"}

class Backwards:
    """os.scandir listing every folder backwards, as another file system
    might list it."""
    scandir = os.scandir

    def __init__(self, path="."):
        with Backwards.scandir(path) as found:
            self.entries = iter(list(found)[::-1])

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.entries)

    def __enter__(self):
        return self

    def __exit__(self, *args):
        pass

    def close(self):
        pass


def stage(folder, names):
    for name in names:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(FILES[name])
        os.chmod(path, 0o755 if name in EXECUTABLE else 0o644)


def pack(archive_py, kind, folder, output, backwards=False):
    """archive.py's command line, run in this process (a start per call
    costs seconds on a loaded machine)."""
    spec = importlib.util.spec_from_file_location("archive", archive_py)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    listdir = os.listdir
    sys.argv = [archive_py, kind, folder, output]
    os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
    try:
        if backwards:
            os.scandir = Backwards
            os.listdir = lambda path=".": listdir(path)[::-1]
        module.main()
    finally:
        os.scandir, os.listdir = Backwards.scandir, listdir
    with open(output, "rb") as f:
        return f.read()


def contents(kind, data):
    """The files an archive holds: {path below the top folder: bytes}."""
    found = {}
    if kind == "zip":
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            for name in z.namelist():
                found[name.split("/", 1)[1]] = z.read(name)
    else:
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as t:
            for member in t.getmembers():
                if member.isfile():
                    found[member.name.split("/", 1)[1]] = t.extractfile(member).read()
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    archive_py, scratch = sys.argv[1:]
    os.makedirs(scratch, exist_ok=True)
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    failures = []
    with tempfile.TemporaryDirectory(dir=scratch) as disk, \
            tempfile.TemporaryDirectory(dir=shm or scratch) as memory:
        top = "strange-creature-9.9.9-site"
        on_disk = os.path.join(disk, top)
        in_memory = os.path.join(memory, top)
        stage(on_disk, sorted(FILES))
        stage(in_memory, sorted(FILES, reverse=True))
        for kind in ("zip", "tar.gz"):
            out = os.path.join(disk, "out." + kind)
            packed = {
                "disk": pack(archive_py, kind, on_disk, out),
                "tmpfs" if shm else "second folder": pack(archive_py, kind, in_memory, out),
                "disk listed backwards": pack(archive_py, kind, on_disk, out, backwards=True),
            }
            first_name, first = next(iter(packed.items()))
            for name, data in packed.items():
                if data != first:
                    failures.append(f"{kind}: packed from the {name} differs from the {first_name}")
            if contents(kind, first) != FILES:
                failures.append(f"{kind}: does not hold exactly the staged files")
    finish(failures, "the same archives from every listing order")


if __name__ == "__main__":
    main()
