"""The story's texts as the program holds them, read from story/texts.hpp
(every `inline constexpr Text NAME = "..." "...";`, its literals joined, C
escapes and macros expanded), and the landmarks the tests wait for: lines
after which the program pauses or asks, or that show a step has come.

A landmark is a whole line of a text with its bells left out, as a terminal
in a UTF-8 locale is sent it (bytes; .decode() gives the text). A line
stands whole in what the program writes, so it is found there whatever
comes around it; an edit of the texts moves the landmarks with it."""

import os
import re

from courses import CONTACT_ADDRESS

TEXTS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "story",
                          "texts.hpp")

ESCAPES = {"n": "\n", "a": "\a", "t": "\t", '"': '"', "\\": "\\"}
TOKEN = re.compile(r'//[^\n]*|"((?:[^"\\\n]|\\.)*)"|([A-Za-z_][A-Za-z_0-9]*)|(\S)')


def literal(body):
    """A C string literal's body with its escapes undone."""
    def escape(match):
        if match.group(1) not in ESCAPES:
            raise ValueError(f"unknown escape \\{match.group(1)} in {body!r}")
        return ESCAPES[match.group(1)]
    return re.sub(r"\\(.)", escape, body)


def tokens(source):
    """The source as ("literal", text), ("name", name) and ("char", c);
    comments dropped."""
    for match in TOKEN.finditer(source):
        body, name, char = match.groups()
        if body is not None:
            yield "literal", literal(body)
        elif name is not None:
            yield "name", name
        elif char is not None:
            yield "char", char


def story_texts(path=TEXTS_FILE):
    """Each text by its name (TEXT_OPENING, ...), as the program writes it
    in UTF-8."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    # The contact address is defined in a header the build writes, and
    # ctest names it (see courses.py).
    macros = {"STORY_CONTACT_ADDRESS": CONTACT_ADDRESS}
    macros.update({name: literal(value) for name, value in
                   re.findall(r'^#define (\w+) "((?:[^"\\]|\\.)*)"$', source, re.MULTILINE)})
    found = list(tokens(re.sub(r"^#.*$", "", source, flags=re.MULTILINE)))
    texts = {}
    for i, token in enumerate(found):
        if token != ("name", "Text") or found[i - 1] != ("name", "constexpr"):
            continue
        name = found[i + 1][1]
        text = ""
        for kind, value in found[i + 3:]:  # past the name and "="
            if (kind, value) == ("char", ";"):
                break
            if kind == "literal":
                text += value
            elif kind == "name" and value in macros:
                text += macros[value]
            else:
                raise ValueError(f"{name}: unexpected {value!r}")
        texts[name] = text
    return texts


TEXTS = story_texts()


def lines_with_words(name):
    """The lines of text `name` that show something, bells left out. A bell
    inside a line would split it on the terminal's side of the test."""
    lines = []
    for line in TEXTS[name].split("\n"):
        shown = line.strip("\a")
        if "\a" in shown:
            raise ValueError(f"{name}: a bell inside {line!r}")
        if shown.strip():
            lines.append(shown)
    return lines


def first_line(name):
    return lines_with_words(name)[0].encode()


def last_line(name):
    return lines_with_words(name)[-1].encode()


# The last line before each pause and menu, and first lines that show a
# step has begun.
OPENING_END = last_line("TEXT_OPENING")  # the first pause
ENCOUNTER_START = first_line("TEXT_ENCOUNTER")
FIRST_MENU_END = last_line("TEXT_FIRST_MENU")
FOOD_MENU_START = first_line("TEXT_FOOD_MENU")
FOOD_MENU_END = last_line("TEXT_FOOD_MENU")
DISPOSAL_MENU_END = last_line("TEXT_DISPOSAL_MENU")
CLEAR_END = last_line("TEXT_CLEAR")  # the happy ending's pause
YUCK = first_line("TEXT_YUCK")
BURN_END = last_line("TEXT_BURN")
WRAP_END = last_line("TEXT_WRAP")
CREATURE_GONE = last_line("TEXT_CREATURE_GONE")  # the other endings' pause
THE_END = last_line("TEXT_THE_END")  # the last pause
