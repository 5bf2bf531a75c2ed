"""What the project's own files state, as the release tests and the
program's tests read them: a menu entry's keys and the newest version in
Debian's changelog."""

import configparser
import re


def read_entry(path):
    """The [Desktop Entry] group of a menu entry, its keys case-sensitive."""
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def changelog_version(path):
    """The newest entry's version, None if the first line states none. The
    newest entry comes first: "strange-creature (1.0.0) unstable; ..." """
    with open(path, encoding="utf-8") as f:
        match = re.match(r"strange-creature \(([^)]*)\)", f.readline())
    return match and match.group(1)
