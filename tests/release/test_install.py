"""A packager's install, from a build of the test's own: the program put in
bin/ instead of games/ (-DSTRANGE_CREATURE_GAMES_DIR=bin, as Fedora and Arch
do) under a prefix with a space in it ("My Games"). The menu entry's Exec,
read by the Desktop Entry rules, must run the installed program there (it
is run, with --version); its Categories must be the metadata's, so that
menus that sort games and software centres agree; and install_manifest.txt
must list every file the install laid out, the menu entry included, so that
removing by the manifest leaves nothing behind.

    test_install.py SOURCE_DIR SCRATCH_DIR CMAKE"""

import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from release_files import read_entry

SOURCE_DIR, SCRATCH_DIR, CMAKE = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import finish, missing  # noqa: E402


def string_value(raw):
    """A desktop entry's string value with its escapes (\\s \\n \\t \\r \\\\)
    undone."""
    out, i = "", 0
    while i < len(raw):
        if raw[i] == "\\" and i + 1 < len(raw):
            out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(raw[i + 1],
                                                                           "\\" + raw[i + 1])
            i += 2
        else:
            out += raw[i]
            i += 1
    return out


RESERVED = set(" \t\n\"'\\><~|&;$*?#()`")


def exec_arguments(value):
    """The command line of an Exec value as a launcher splits it: arguments
    apart at spaces, a quoted one between double quotes with \\" \\` \\$ \\\\
    escaped; a reserved character outside quotes is an error (None)."""
    arguments, i = [], 0
    while i < len(value):
        if value[i] == " ":
            i += 1
            continue
        argument = ""
        if value[i] == '"':
            i += 1
            while i < len(value) and value[i] != '"':
                if value[i] == "\\":
                    if i + 1 >= len(value) or value[i + 1] not in '"`$\\':
                        return None
                    i += 1
                argument += value[i]
                i += 1
            if i >= len(value):
                return None  # no closing quote
            i += 1
            if i < len(value) and value[i] != " ":
                return None
        else:
            while i < len(value) and value[i] != " ":
                if value[i] in RESERVED:
                    return None
                argument += value[i]
                i += 1
        arguments.append(argument.replace("%%", "%"))
    return arguments


def run(command, **kwargs):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)
    if done.returncode != 0:
        print(f"$ {' '.join(command)}\n{done.stdout}")
        sys.exit(f"{command[0]} failed with status {done.returncode}")
    return done.stdout


def main():
    os.makedirs(SCRATCH_DIR, exist_ok=True)
    scratch = tempfile.mkdtemp(dir=SCRATCH_DIR)
    failures = []
    skipped = []

    def check(condition, message):
        if not condition:
            failures.append(message)
        return condition

    try:
        build = os.path.join(scratch, "build")
        prefix = os.path.join(scratch, "My Games")
        run([CMAKE, "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DSTRANGE_CREATURE_TESTS=OFF", "-DSTRANGE_CREATURE_GAMES_DIR=bin"])
        # One job: the machine's other builds and tests share its cores.
        run([CMAKE, "--build", build, "--parallel", "1"])
        run([CMAKE, "--install", build, "--prefix", prefix])

        program = os.path.join(prefix, "bin", "strange-creature")
        check(os.access(program, os.X_OK), f"the program is not at {program}")
        check(not os.path.exists(os.path.join(prefix, "games")),
              "something was installed in games/ all the same")

        applications = os.path.join(prefix, "share", "applications")
        entries = [name for name in os.listdir(applications) if name.endswith(".desktop")]
        if not check(len(entries) == 1, f"menu entries: {entries}"):
            raise SystemExit
        entry_path = os.path.join(applications, entries[0])
        entry = read_entry(entry_path)

        # Exec, as a desktop's launcher reads it, is the installed program,
        # and running it runs the program.
        raw_exec = entry.get("Exec", "")
        arguments = exec_arguments(string_value(raw_exec))
        if check(arguments == [program],
                 f"Exec={raw_exec} reads as {arguments}, not [{program!r}]"):
            version = subprocess.run([*arguments, "--version"], capture_output=True, text=True,
                                     stdin=subprocess.DEVNULL, timeout=60)
            check(version.returncode == 0 and version.stdout.startswith("strange-creature "),
                  f"Exec does not run the program: {version.returncode} {version.stdout!r}")
        if missing("desktop-file-validate"):
            skipped.append("desktop-file-validate on the entry: "
                           + missing("desktop-file-validate"))
        else:
            said = subprocess.run(["desktop-file-validate", entry_path], capture_output=True,
                                  text=True)
            check(said.returncode == 0 and not said.stdout,
                  f"desktop-file-validate: {said.stdout}{said.stderr}")

        # The entry's categories are the metadata's: Game and the kind of game.
        metadata_dir = os.path.join(prefix, "share", "metainfo")
        metadata = ElementTree.parse(os.path.join(metadata_dir, os.listdir(metadata_dir)[0]))
        listed = {c.text for c in metadata.getroot().findall("categories/category")}
        categories = {c for c in entry.get("Categories", "").split(";") if c}
        check(categories == listed and len(listed) > 1,
              f"the entry's Categories {sorted(categories)} are not the metadata's "
              f"{sorted(listed)}, Game and the kind of game")

        # The manifest lists exactly what is there.
        with open(os.path.join(build, "install_manifest.txt"), encoding="utf-8") as f:
            manifest = {line.rstrip("\n") for line in f if line.strip()}
        installed = set()
        for folder, _, files in os.walk(prefix):
            installed.update(os.path.join(folder, name) for name in files)
        check(installed - manifest == set(),
              f"install_manifest.txt leaves out {sorted(installed - manifest)}")
        check(manifest - installed == set(),
              f"install_manifest.txt lists what is not there: {sorted(manifest - installed)}")
    except SystemExit as e:
        if e.code:
            failures.append(str(e.code))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    finish(failures, "installed to a prefix with a space, games in bin/: entry, categories and "
           "manifest passed", skipped)


if __name__ == "__main__":
    main()
