"""The contact address as a packager sets it (STRANGE_CREATURE_CONTACT_ADDRESS).

A plain mailbox is taken and anything else refused by the check the build
runs when it is configured: whatever could end a C++ string, start markup or
a roff request, or put a control character or a % in the story's texts. A
build configured with a refused address stops with a message naming the
setting and writes no header; a build with another address than the default
names it in the header the sources read and in the manual page, the
opening's and --help's unit tests, built there, pass with it, and so does
every course byte for byte, the address in the golden files replaced.

    test_contact_address.py SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import finish  # noqa: E402

TAKEN = [
    "comments@strange-creature.invalid",
    "a_player+comments@post-box.example.org",
    "x@a.io",
    "First.Last@mail.example.co.jp",
    "1@2.3",
    "a" * 64 + "@" + "b" * 63 + ".org",
]
REFUSED = [
    "",
    "no-at-sign.example.org",
    "two@@example.org",
    "a@b@example.org",
    'quote"@example.org',
    'comments@example.org" "; system("x"); "',
    "back\\slash@example.org",
    "<comments@example.org>",
    "comments@example.org>",
    "a&amp;b@example.org",
    "it's@example.org",
    "a b@example.org",
    "tab\t@example.org",
    "line@example.org\n.SH EXTRA",
    "percent%s@example.org",
    "semi;colon@example.org",
    "dollar$@example.org",
    "accentué@example.org",
    "nodomain@",
    "@example.org",
    "dotless@example",
    ".leading@example.org",
    "trailing.@example.org",
    "double..dot@example.org",
    "a@example..org",
    "a@-hyphen.example.org",
    "a@hyphen-.example.org",
    "a@example.org.",
    "a" * 65 + "@example.org",
    "a@" + "b" * 250 + ".org",
]

# The address of the second build: longer than the default, with each kind
# of character a mailbox may hold here.
OTHER = "a_player+comments@post-box.example.org"


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", **kwargs)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    source, scratch, cmake, generator = sys.argv[1:]
    os.makedirs(scratch, exist_ok=True)
    failures = []

    check = os.path.join(source, "cmake", "contact_address.cmake")
    for address in TAKEN + REFUSED:
        done = run([cmake, f"-DADDRESS={address}", "-P", check])
        if (done.returncode == 0) != (address in TAKEN):
            failures.append(f"{address!r} {'refused' if done.returncode else 'taken'}: "
                            f"{done.stdout.strip()}")

    # Refused when the build is configured, before anything is written.
    refused = os.path.join(scratch, "contact-address-refused")
    shutil.rmtree(refused, ignore_errors=True)
    address = 'comments@example.org"'
    done = run([cmake, "-S", source, "-B", refused, "-G", generator,
                f"-DSTRANGE_CREATURE_CONTACT_ADDRESS={address}"])
    header = os.path.join(refused, "generated", "story", "contact_address.hpp")
    said = " ".join(done.stdout.split())  # as CMake wraps its messages
    if (done.returncode == 0 or "STRANGE_CREATURE_CONTACT_ADDRESS" not in said
            or "not a plain mailbox" not in said):
        failures.append(f"configured with {address!r}: status {done.returncode}, "
                        f"no message naming the setting and why:\n{done.stdout[-2000:]}")
    if os.path.exists(header):
        failures.append(f"configured with {address!r}, the header is written all the same")
    shutil.rmtree(refused, ignore_errors=True)

    # Another address: kept between runs, so that a second run builds little.
    other = os.path.join(scratch, "contact-address-other")
    done = run([cmake, "-S", source, "-B", other, "-G", generator,
                f"-DSTRANGE_CREATURE_CONTACT_ADDRESS={OTHER}"])
    if done.returncode != 0:
        failures.append(f"configured with {OTHER!r}: status {done.returncode}\n"
                        f"{done.stdout[-2000:]}")
        finish(failures, "")
    with open(os.path.join(other, "generated", "story", "contact_address.hpp"),
              encoding="utf-8") as f:
        defined = re.findall(r'^#define STORY_CONTACT_ADDRESS "(.*)"$', f.read(), re.M)
    if defined != [OTHER]:
        failures.append(f"the header defines {defined}, expected [{OTHER!r}]")
    with open(os.path.join(other, "man", "strange-creature.6"), encoding="utf-8") as f:
        mailto = re.findall(r"^\.MT (.*)$", f.read(), re.M)
    if mailto != [OTHER.replace("-", "\\-")]:
        failures.append(f"the manual's .MT lines are {mailto}")
    done = run([cmake, "--build", other, "--target", "contact_address_tests", "strange-creature",
                "-j", "2"])
    if done.returncode != 0:
        failures.append(f"the program and its tests do not build with {OTHER!r}:\n"
                        f"{done.stdout[-3000:]}")
    else:
        done = run([os.path.join(other, "tests", "contact_address_tests")])
        passed = re.search(r"^\[  PASSED  \] (\d+) tests?\.$", done.stdout, re.M)
        if done.returncode != 0 or not passed:
            failures.append(f"the unit tests fail with {OTHER!r}:\n{done.stdout[-3000:]}")
        # Every course byte for byte, the golden files' address replaced by
        # the build's.
        done = run([sys.executable, os.path.join(source, "tests", "e2e", "test_courses.py"),
                    os.path.join(other, "strange-creature")],
                   env=dict(os.environ, STRANGE_CREATURE_CONTACT_ADDRESS=OTHER))
        if done.returncode != 0:
            failures.append(f"the courses differ with {OTHER!r}:\n{done.stdout[-3000:]}")

    finish(failures, f"{len(TAKEN)} addresses taken and {len(REFUSED)} refused; a build with "
                     f"{OTHER} names it in its header and manual, its opening's, --help's "
                     "and courses' tests passing")


if __name__ == "__main__":
    main()
