"""The AppStream content rating against the story as a player sees it: each
course's text (tests/e2e/golden, which the course tests hold the program
to) that shows something a rating must declare needs its attribute in the
metadata, at least at the level it calls for. appstreamcli validates any
rating, the empty one included; only this test knows what the story shows.

    test_content_rating.py METAINFO GOLDEN_DIR"""

import os
import sys
import xml.etree.ElementTree as ElementTree

METAINFO, GOLDEN_DIR = sys.argv[1:3]

# OARS 1.1 levels, least first.
LEVELS = ["none", "mild", "moderate", "intense"]

# The course, words of it that only that course shows, the attribute and the
# least level they call for, and why.
SHOWN = [
    ("burn", "焼くなーーー", "violence-cartoon", "moderate",
     "the player has the creature burnt, and it dies"),
    ("wrap", "紙に包むなー！！", "violence-cartoon", "moderate",
     "the player has the creature wrapped in paper and thrown away, and it dies"),
]


def main():
    component = ElementTree.parse(METAINFO).getroot()
    rating = component.find("content_rating[@type='oars-1.1']")
    declared = {} if rating is None else {
        attribute.get("id"): attribute.text for attribute in rating.findall("content_attribute")}
    failures = []
    for course, words, attribute, least, why in SHOWN:
        with open(os.path.join(GOLDEN_DIR, f"{course}.txt"), encoding="utf-8") as f:
            if words not in f.read():
                failures.append(f"the {course} course no longer shows {words!r}: review the "
                                "rating and this table")
                continue
        level = declared.get(attribute, "none")
        if level not in LEVELS or LEVELS.index(level) < LEVELS.index(least):
            failures.append(f"{attribute} is {level!r}, at least {least!r} is needed: {why}")
    for failure in failures:
        print("FAILED  " + failure)
    if failures:
        sys.exit(1)
    print(f"the content rating declares what the story shows: {declared}")


if __name__ == "__main__":
    main()
