#!/usr/bin/env python3
"""The release folder (dist/): its SHA256SUMS, and the comparison of two
builds of it.

    tools/dist.py sums DIST           # writes DIST/SHA256SUMS
    tools/dist.py compare DIST DIST   # the same files, byte for byte

A release is four artefacts: the source, the Debian package, the Windows zip
and the web site. `sums` lists every one of them and refuses a folder that
lacks one or holds anything else. `compare` checks each folder's SHA256SUMS
against the files themselves, then compares every file of both folders: a
SHA256SUMS that leaves an artefact out must not hide that artefact's
differences."""

import hashlib
import os
import re
import sys

SUMS = "SHA256SUMS"
KINDS = (
    ("the source", r"strange-creature-[0-9.]+\.tar\.gz"),
    ("the Debian package", r"strange-creature_[0-9.]+_[a-z0-9-]+\.deb"),
    ("the Windows zip", r"strange-creature-[0-9.]+-windows-x86_64\.zip"),
    ("the web site", r"strange-creature-[0-9.]+-web\.tar\.gz"),
)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def artefacts(dist):
    """The artefacts in DIST, sorted, and what is wrong with the set."""
    names = sorted(name for name in os.listdir(dist) if name != SUMS)
    problems = [f"{dist}: {name} is no artefact of a release" for name in names
                if not any(re.fullmatch(pattern, name) for _, pattern in KINDS)]
    for kind, pattern in KINDS:
        found = [name for name in names if re.fullmatch(pattern, name)]
        if len(found) != 1:
            problems.append(f"{dist}: {len(found)} files are {kind}")
    return names, problems


def write_sums(dist):
    names, problems = artefacts(dist)
    if problems:
        sys.exit("\n".join(problems))
    with open(os.path.join(dist, SUMS), "w", encoding="utf-8") as f:
        for name in names:
            f.write(f"{sha256(os.path.join(dist, name))}  {name}\n")


def sums_problems(dist):
    """How DIST's SHA256SUMS fails to list exactly its artefacts with their
    sums."""
    names, problems = artefacts(dist)
    listed = {}
    try:
        with open(os.path.join(dist, SUMS), encoding="utf-8") as f:
            for line in f:
                digest, _, name = line.rstrip("\n").partition("  ")
                listed[name] = digest
    except OSError as e:
        return problems + [f"{dist}: no {SUMS} ({e.strerror})"]
    for name in names:
        if name not in listed:
            problems.append(f"{dist}: {SUMS} leaves out {name}")
        elif listed[name] != sha256(os.path.join(dist, name)):
            problems.append(f"{dist}: {SUMS} gives the wrong sum for {name}")
    problems += [f"{dist}: {SUMS} lists {name}, which is not there"
                 for name in listed if name not in names]
    return problems


def compare(first, second):
    problems = sums_problems(first) + sums_problems(second)
    # Every file of either folder, whatever either SHA256SUMS says.
    for name in sorted(set(os.listdir(first)) | set(os.listdir(second))):
        a, b = os.path.join(first, name), os.path.join(second, name)
        if not (os.path.isfile(a) and os.path.isfile(b)):
            problems.append(f"{name} is in only one of the two builds")
            continue
        with open(a, "rb") as fa, open(b, "rb") as fb:
            if fa.read() != fb.read():
                problems.append(f"{name} differs")
    return problems


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "sums":
        write_sums(sys.argv[2])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "compare":
        problems = compare(sys.argv[2], sys.argv[3])
        print("\n".join(problems) or "the same release, byte for byte")
        return 1 if problems else 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
