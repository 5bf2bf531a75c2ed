"""A Debian build without checks configures no tests, so it needs neither
GoogleTest nor Python (debian/control asks for them only without the
nocheck profile). Both ways of asking for it count: the nocheck build
profile (dpkg-buildpackage -Pnocheck) and the nocheck build option
(DEB_BUILD_OPTIONS), each on its own. Then the project must configure with
tests off where neither package can be found, and list no test.

    test_nocheck.py SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import finish  # noqa: E402

# (DEB_BUILD_PROFILES, DEB_BUILD_OPTIONS, the tests configured)
CASES = [
    ("", "", "ON"),
    ("nocheck", "", "OFF"),
    ("", "nocheck", "OFF"),
    ("cross nocheck", "parallel=2", "OFF"),
    ("", "parallel=2 nocheck", "OFF"),
    ("nodoc", "parallel=2", "ON"),
]


def configured_tests(source, profiles, options):
    """What debian/rules passes as STRANGE_CREATURE_TESTS (make -n: the
    command is shown, not run)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DEB_BUILD_PROFILES", "DEB_BUILD_OPTIONS", "MAKEFLAGS", "MFLAGS")}
    env.update(DEB_BUILD_PROFILES=profiles, DEB_BUILD_OPTIONS=options)
    done = subprocess.run(["make", "--no-print-directory", "-n", "-f", "debian/rules",
                           "override_dh_auto_configure"], cwd=source, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = re.findall(r"-DSTRANGE_CREATURE_TESTS=(\S*)", done.stdout)
    return found[0] if done.returncode == 0 and len(found) == 1 else done.stdout


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    source, scratch, cmake, generator = sys.argv[1:]
    failures = []
    for profiles, options, expected in CASES:
        got = configured_tests(source, profiles, options)
        if got != expected:
            failures.append(f"DEB_BUILD_PROFILES={profiles!r} DEB_BUILD_OPTIONS={options!r}: "
                            f"tests {got!r}, expected {expected}")

    # What a machine without GoogleTest and Python configures, as the rules
    # do with the tests off.
    build = os.path.join(scratch, "nocheck-build")
    shutil.rmtree(build, ignore_errors=True)
    done = subprocess.run([cmake, "-S", source, "-B", build, "-G", generator,
                           "-DSTRANGE_CREATURE_TESTS=OFF",
                           "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                           "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        failures.append(f"configuring without GoogleTest and Python fails:\n{done.stdout[-2000:]}")
    else:
        ctest = os.path.join(os.path.dirname(cmake), "ctest")
        listed = subprocess.run([ctest, "--test-dir", build, "-N"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True).stdout
        if "Total Tests: 0" not in listed:
            failures.append(f"tests are configured without checks:\n{listed}")
    shutil.rmtree(build, ignore_errors=True)

    finish(failures, f"{len(CASES)} ways of building: tests configured only with checks")


if __name__ == "__main__":
    main()
