"""A release's SHA256SUMS lists all four artefacts, and two builds of a
release are compared file by file, whatever their SHA256SUMS lists.

    test_dist.py DIST_PY SCRATCH_DIR"""

import contextlib
import gzip
import hashlib
import importlib.util
import io
import os
import shutil
import subprocess
import sys
import tempfile
import types
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import finish  # noqa: E402

ARTEFACTS = {
    "strange-creature-9.9.9.tar.gz": b"source",
    "strange-creature_9.9.9_amd64.deb": b"package",
    "strange-creature-9.9.9-windows-x86_64.zip": b"zip",
    "strange-creature-9.9.9-web.tar.gz": b"site",
}
WEB = "strange-creature-9.9.9-web.tar.gz"


def make_dist(folder, files=ARTEFACTS):
    os.makedirs(folder)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def dist_py(*args):
    """dist.py's command line, run in this process (a start per call costs
    seconds on a loaded machine): its exit status and what it printed."""
    spec = importlib.util.spec_from_file_location("dist", DIST_PY)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    out = io.StringIO()
    sys.argv = [DIST_PY, *args]
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        try:
            status = module.main()
        except SystemExit as e:
            # As the interpreter does: a message means status 1.
            status = e.code if isinstance(e.code, int) or e.code is None else 1
            if not isinstance(e.code, int) and e.code is not None:
                print(e.code)
    return types.SimpleNamespace(returncode=status or 0, stdout=out.getvalue())


def sums_of(folder, names):
    """A SHA256SUMS of the files named, as sha256sum writes it."""
    lines = []
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="utf-8") as f:
        f.writelines(lines)


# Each changes two copies of one build, a and b; then
# (what the builds are like, the change, whether the two must compare equal).
def same(a, b):
    pass


def web_unlisted_in_both(a, b):
    for folder in (a, b):
        sums_of(folder, sorted(set(ARTEFACTS) - {WEB}))


def web_differs_unlisted(a, b):
    # The two SHA256SUMS agree: only the files themselves tell.
    web_unlisted_in_both(a, b)
    with open(os.path.join(b, WEB), "wb") as f:
        f.write(b"site, built otherwise")


def stale_sums(a, b):
    # The sums are right for the other build, not for these files.
    with open(os.path.join(b, WEB), "wb") as f:
        f.write(b"site, built otherwise")


def extra_file(a, b):
    with open(os.path.join(b, "strange-creature-9.9.9-extra.tar.gz"), "wb") as f:
        f.write(b"extra")


def missing_artefact(a, b):
    os.remove(os.path.join(b, WEB))
    sums_of(b, sorted(set(ARTEFACTS) - {WEB}))


def gzipped(data, mtime):
    return gzip.compress(data, mtime=mtime)


def zipped(data, date_time):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr(zipfile.ZipInfo("strange-creature.exe", date_time), data)
    return out.getvalue()


# Two builds made at different times with a time stamp left in: the files
# have the same length and differ only in the bytes of that time.
BUILT_THEN = {
    "strange-creature-9.9.9.tar.gz": (gzipped(b"source", 1), gzipped(b"source", 2)),
    "strange-creature-9.9.9-windows-x86_64.zip": (
        zipped(b"program", (1980, 1, 1, 0, 0, 0)), zipped(b"program", (1980, 1, 1, 0, 0, 2))),
}


def time_differs(name):
    def change(a, b):
        for folder, data in zip((a, b), BUILT_THEN[name]):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            sums_of(folder, sorted(ARTEFACTS))
    return change


def differs(name):
    def change(a, b):
        with open(os.path.join(b, name), "wb") as f:
            f.write(ARTEFACTS[name] + b" built otherwise")
        sums_of(b, sorted(ARTEFACTS))
    return change


# What compare must say of each pair; None: that they are the same.
COMPARISONS = [
    ("the same files", same, None),
    ("the site differs, both SHA256SUMS leave it out", web_differs_unlisted, f"{WEB} differs"),
    ("the same files, both SHA256SUMS leave the site out", web_unlisted_in_both,
     f"SHA256SUMS leaves out {WEB}"),
    ("the site differs, SHA256SUMS not made afresh", stale_sums,
     f"SHA256SUMS gives the wrong sum for {WEB}"),
    ("an extra file in one build", extra_file,
     "strange-creature-9.9.9-extra.tar.gz is in only one"),
    ("the site missing from one build", missing_artefact, f"{WEB} is in only one"),
] + [(f"{name} differs, with its own sums", differs(name), f"{name} differs")
     for name in ARTEFACTS] + [
    (f"{name} differs in its time stamp only, same length", time_differs(name), f"{name} differs")
    for name in BUILT_THEN]


def main():
    global DIST_PY
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    DIST_PY, scratch = sys.argv[1:]
    os.makedirs(scratch, exist_ok=True)
    failures = []
    for name, (then, later) in BUILT_THEN.items():
        # Otherwise the size alone would tell them apart.
        if len(then) != len(later) or then == later:
            failures.append(f"{name}: the two builds are not the same length with other bytes")
    with tempfile.TemporaryDirectory(dir=scratch) as work:
        # sums: all four listed, with their sums, as sha256sum -c reads them.
        dist = os.path.join(work, "dist")
        make_dist(dist)
        done = dist_py("sums", dist)
        with open(os.path.join(dist, "SHA256SUMS"), encoding="utf-8") as f:
            written = f.read()
        expected = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n"
                           for name, data in sorted(ARTEFACTS.items()))
        if done.returncode != 0 or written != expected:
            failures.append(f"sums of the four artefacts:\n{done.stdout}{written}")
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=dist,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if checked.returncode != 0:
            failures.append(f"sha256sum --check rejects the sums:\n{checked.stdout}")

        # sums refuses a release that lacks an artefact or holds a stranger.
        for name in ARTEFACTS:
            lacking = os.path.join(work, "lacking-" + name)
            make_dist(lacking, {n: d for n, d in ARTEFACTS.items() if n != name})
            if dist_py("sums", lacking).returncode == 0:
                failures.append(f"sums accepts a release without {name}")
        stranger = os.path.join(work, "stranger")
        make_dist(stranger, dict(ARTEFACTS, **{"notes.txt": b"notes"}))
        if dist_py("sums", stranger).returncode == 0:
            failures.append("sums accepts a release with notes.txt in it")

        for i, (what, change, said) in enumerate(COMPARISONS):
            a, b = os.path.join(work, str(i), "a"), os.path.join(work, str(i), "b")
            make_dist(a)
            sums_of(a, sorted(ARTEFACTS))
            shutil.copytree(a, b)
            change(a, b)
            done = dist_py("compare", a, b)
            if said is None and done.returncode != 0:
                failures.append(f"compare, {what}: not taken as the same\n{done.stdout}")
            if said is not None and (done.returncode == 0 or said not in done.stdout):
                failures.append(f"compare, {what}: exit status {done.returncode}, expected a "
                                f"failure saying \"{said}\"\n{done.stdout}")
    finish(failures, f"sums and {len(COMPARISONS)} comparisons as expected")


if __name__ == "__main__":
    main()
