"""What a desktop finds of the installed program: the menu entry passes
desktop-file-validate (Debian desktop-file-utils), the AppStream metadata
appstreamcli validate (Debian appstream); the entry's Icon is in the hicolor
theme and its Exec is the installed program; the metadata names the entry,
the program and its licence; both speak English and Japanese.

    test_desktop_files.py --install BUILD_DIR CMAKE   # cmake --install to a scratch prefix
    test_desktop_files.py --root ROOT PREFIX          # an unpacked package, e.g. / and /usr

A test is skipped only when a validator is missing."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from release_files import read_entry  # noqa: E402
from report import finish, need  # noqa: E402

XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def check_installed(root, prefix):
    """The files under root + prefix; returns the failures."""
    share = root + os.path.join(prefix, "share")
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
        return condition

    entries = glob.glob(os.path.join(share, "applications", "*.desktop"))
    metadata = glob.glob(os.path.join(share, "metainfo", "*.metainfo.xml"))
    if not check(len(entries) == 1 and len(metadata) == 1,
                 f"one menu entry and one metadata file, not {entries} and {metadata}"):
        return failures
    entry_path, metadata_path = entries[0], metadata[0]

    for command in (["desktop-file-validate", entry_path],
                    ["appstreamcli", "validate", "--no-net", "--explain", metadata_path]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(f"$ {' '.join(command)}\n{done.stdout}")
        # desktop-file-validate prints nothing for a clean entry; appstreamcli
        # fails on any warning or error, infos aside.
        check(done.returncode == 0 and (command[0] != "desktop-file-validate" or not done.stdout),
              f"{command[0]} finds faults in {os.path.basename(command[-1])}")

    entry = read_entry(entry_path)
    app_id = os.path.basename(entry_path)[:-len(".desktop")]
    icon = os.path.join(share, "icons", "hicolor", "scalable", "apps", entry.get("Icon", "") + ".svg")
    if check(os.path.isfile(icon), f"Icon={entry.get('Icon')} is not at {icon}"):
        drawing = ElementTree.parse(icon).getroot()
        check(drawing.tag == "{http://www.w3.org/2000/svg}svg", f"{icon} is not an SVG")
    program = entry.get("Exec", "")
    check(program == os.path.join(prefix, "games", "strange-creature")
          and os.access(root + program, os.X_OK),
          f"Exec={program} is not the installed program")
    check(entry.get("Terminal") == "true", "the entry does not start the program in a terminal")
    check("Game" in entry.get("Categories", "").split(";"), "the entry is not in the games menu")
    for key in ("Name", "GenericName", "Comment", "Keywords"):
        check(entry.get(key) and entry.get(f"{key}[ja]"), f"the entry lacks {key} or {key}[ja]")

    component = ElementTree.parse(metadata_path).getroot()
    check(component.findtext("id") == app_id,
          f"the metadata's id {component.findtext('id')} is not the entry's {app_id}")
    check(component.findtext("launchable[@type='desktop-id']") == app_id + ".desktop",
          "the metadata does not launch the entry")
    check(component.findtext("provides/binary") == os.path.basename(program),
          "the metadata does not provide the program")
    check(component.findtext("project_license") == "MIT", "the metadata names another licence")
    check(component.find("content_rating[@type='oars-1.1']") is not None,
          "the metadata has no content rating")
    for element in ("name", "summary", "description/p"):
        languages = {e.get(XML_LANG) for e in component.findall(element)}
        check({None, "ja"} <= languages, f"the metadata's {element} is not in English and Japanese")
    return failures


def main():
    arguments = sys.argv[1:]
    need("desktop-file-validate", "appstreamcli")
    if len(arguments) == 3 and arguments[0] == "--install":
        scratch = tempfile.mkdtemp()
        try:
            prefix = os.path.join(scratch, "prefix")
            subprocess.run([arguments[2], "--install", arguments[1], "--prefix", prefix],
                           check=True, stdout=subprocess.DEVNULL)
            failures = check_installed("", prefix)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    elif len(arguments) == 3 and arguments[0] == "--root":
        failures = check_installed(os.path.abspath(arguments[1]).rstrip("/"), arguments[2])
    else:
        sys.exit(__doc__)
    finish(failures, "menu entry, icon and metadata: passed")


if __name__ == "__main__":
    main()
