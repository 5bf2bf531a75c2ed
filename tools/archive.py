#!/usr/bin/env python3
"""Packs a folder as a .zip or a .tar.gz that is the same to the last byte
whoever makes it, wherever and whenever: entries in sorted order under one
top folder, every time SOURCE_DATE_EPOCH, owner root (0/0), modes 0644 or
0755 by the file's execute bit alone (not the umask), no time or name in the
gzip header.

    tools/archive.py zip|tar.gz FOLDER OUTPUT

The top folder in the archive takes FOLDER's name."""

import gzip
import os
import sys
import tarfile
import time
import zipfile


def entries(folder):
    """(path in the archive, path on disk, is a folder), parents first, in
    byte order of the names, which no locale changes."""
    top = os.path.basename(os.path.normpath(folder))
    found = [(top, folder, True)]
    for parent, folders, files in os.walk(folder):
        relative = os.path.relpath(parent, folder)
        inside = top if relative == "." else f"{top}/{relative}"
        for name in folders + files:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                sys.exit(f"archive.py: {path} is a symbolic link")
            found.append((f"{inside}/{name}", path, name in folders))
    return sorted(found, key=lambda entry: entry[0].encode())


def mode(path, is_folder):
    return 0o755 if is_folder or os.stat(path).st_mode & 0o100 else 0o644


def write_tar_gz(folder, output, epoch):
    with open(output, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as packed, \
            tarfile.open(fileobj=packed, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, path, is_folder in entries(folder):
            info = tarfile.TarInfo(name)
            info.mtime = epoch
            info.mode = mode(path, is_folder)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if is_folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = os.path.getsize(path)
                with open(path, "rb") as data:
                    tar.addfile(info, data)


def write_zip(folder, output, epoch):
    # Zip times are local times without a zone, from 1980 on: the UTC time
    # is written, so the zone of the machine that packs makes no difference.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for name, path, is_folder in entries(folder):
            if is_folder:
                continue
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3
            info.external_attr = (0o100000 | mode(path, False)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data:
                archive.writestr(info, data.read(), compresslevel=9)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("zip", "tar.gz"):
        sys.exit(__doc__)
    kind, folder, output = sys.argv[1:]
    if "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("archive.py: SOURCE_DATE_EPOCH is not set")
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    (write_zip if kind == "zip" else write_tar_gz)(folder, output, epoch)


if __name__ == "__main__":
    main()
