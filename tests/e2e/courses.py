"""The story's courses: the answers that lead to each, and its whole output
as a golden file in golden/, UTF-8 as the texts are written."""

import os

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")

# Answers that lead to each course, and the file holding its whole output.
COURSES = {
    "keep_feed": b"2\n1\n",
    "keep_yuck": b"2\n2\n",
    "burn": b"1\n1\n",
    "wrap": b"1\n2\n",
    "silent": b"3\n",
}


# The golden files name the build's default contact address; a build with
# an address of its own (ctest names it) writes that one in its place.
DEFAULT_CONTACT_ADDRESS = "comments@strange-creature.invalid"
CONTACT_ADDRESS = os.environ.get("STRANGE_CREATURE_CONTACT_ADDRESS", DEFAULT_CONTACT_ADDRESS)


def golden_text(course):
    """The course's whole output as text."""
    with open(os.path.join(GOLDEN, course + ".txt"), encoding="utf-8", newline="") as f:
        return f.read().replace(DEFAULT_CONTACT_ADDRESS, CONTACT_ADDRESS)


def golden(course, encoding="utf-8"):
    """The course's whole output as the program writes it in `encoding`."""
    return golden_text(course).encode(encoding)
