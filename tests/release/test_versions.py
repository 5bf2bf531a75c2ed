"""Every place a release states its version agrees with the project's
version in CMakeLists.txt: Debian's changelog, the manual page, the
AppStream metadata's newest release, the Windows program's version resource
and readme, the web page and the name of its offline cache. The metadata's
release date is the changelog's. A release that names two versions at once
cannot be told apart from a mix of two releases.

    test_versions.py VERSION [--changelog FILE] [--man FILE] [--metainfo FILE]
                             [--exe FILE] [--readme FILE] [--page FILE]
                             [--worker FILE]"""

import argparse
import email.utils
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from release_files import changelog_version  # noqa: E402
from report import finish  # noqa: E402


def changelog_date(path):
    """The newest entry's date as its trailer line states it:
    " -- NAME <MAIL>  Sun, 13 Dec 2026 12:00:00 +0000"."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(" -- "):
                stamp = line.rsplit(">", 1)[-1].strip()
                return email.utils.parsedate_to_datetime(stamp).date().isoformat()
    return None


def metainfo_release(path):
    """The version and date of the newest release (the first listed)."""
    release = ElementTree.parse(path).getroot().find("releases/release")
    if release is None:
        return None, None
    return release.get("version"), release.get("date")


def man_version(path):
    # .TH NAME SECTION DATE "strange-creature VERSION" ...
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(".TH "):
                match = re.search(r'"strange-creature ([^"]*)"', line)
                return match and match.group(1)
    return None


def exe_versions(path):
    """The version resource's numbers (VS_FIXEDFILEINFO, file and product)
    and its FileVersion and ProductVersion strings."""
    with open(path, "rb") as f:
        data = f.read()
    found = []
    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    if fixed >= 0:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
        for ms, ls in ((file_ms, file_ls), (product_ms, product_ls)):
            found.append(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
    for key in ("FileVersion", "ProductVersion"):
        # A String block: the key in UTF-16 with its NUL, padding to four
        # bytes, then the value with its NUL.
        at = data.find((key + "\0").encode("utf-16-le"))
        if at < 0:
            found.append(None)
            continue
        at += 2 * (len(key) + 1)
        while data[at:at + 2] == b"\0\0":
            at += 2
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        found.append(data[at:end].decode("utf-16-le"))
    return found


def readme_version(path):
    with open(path, encoding="utf-8") as f:
        match = re.match(r"strange-creature (\S+) for Windows", f.readline())
    return match and match.group(1)


def page_version(path):
    with open(path, encoding="utf-8") as f:
        match = re.search(r'<meta name="generator" content="strange-creature ([^"]*)">', f.read())
    return match and match.group(1)


def worker_version(path):
    # The service worker's cache: the version, then a hash of the site.
    with open(path, encoding="utf-8") as f:
        match = re.search(r"const CACHE = `\$\{CACHE_PREFIX\}([^`]*)-[0-9a-f]+`;", f.read())
    return match and match.group(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("version")
    for option in ("changelog", "man", "metainfo", "exe", "readme", "page", "worker"):
        parser.add_argument("--" + option)
    args = parser.parse_args()
    if not re.fullmatch(r"\d+\.\d+\.\d+", args.version):
        sys.exit(f"the project version {args.version!r} is not MAJOR.MINOR.PATCH")

    stated = []
    if args.changelog:
        stated.append((args.changelog, changelog_version(args.changelog), args.version))
    if args.man:
        stated.append((args.man, man_version(args.man), args.version))
    if args.metainfo:
        if not args.changelog:
            sys.exit("the metadata's release date is checked against --changelog")
        version, date = metainfo_release(args.metainfo)
        stated.append((f"{args.metainfo} (release)", version, args.version))
        stated.append((f"{args.metainfo} (release date)", date, changelog_date(args.changelog)))
    if args.exe:
        expected = [args.version + ".0"] * 2 + [args.version] * 2
        stated += [(f"{args.exe} ({what})", got, want) for what, got, want in
                   zip(("FILEVERSION", "PRODUCTVERSION", "FileVersion", "ProductVersion"),
                       exe_versions(args.exe), expected)]
    if args.readme:
        stated.append((args.readme, readme_version(args.readme), args.version))
    if args.page:
        stated.append((args.page, page_version(args.page), args.version))
    if args.worker:
        stated.append((args.worker, worker_version(args.worker), args.version))
    if not stated:
        sys.exit("nothing to check")

    for where, got, want in stated:
        print(f"{where}: {got}")
    finish([f"{where}: {got}, expected {want}"
            for where, got, want in stated if got != want],
           f"all {len(stated)} agree with the project version {args.version}")


if __name__ == "__main__":
    main()
