"""A desktop of the test's own with a screen reader listening: a virtual X
server, a D-Bus session (which starts the accessibility bus when asked),
speech-dispatcher whose only voice (file_voice.py) writes each utterance as a
line of a file, and Orca with a fresh home whose key echo is off, so that
every word in the file comes from the window or from Orca itself. Nothing of
the machine's own desktop, settings or sound is used. The web page's test
sets up the same desktop from node (tests/web/orca.mjs)."""

import os
import shutil
import subprocess
import tempfile
import time

from checks import SCREEN_READER_LOADED as HANG
from waits import wait_for
from x_windows import xdotool

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = 0.05  # seconds between two looks at the spoken file

NEEDED = ("Xvfb", "dbus-daemon", "speech-dispatcher", "orca", "xdotool")


class DesktopFailure(Exception):
    pass


def orca_python():
    """The Python that Orca is installed for, as its own script names it."""
    with open(shutil.which("orca")) as script:
        return script.readline()[2:].strip()


def first_line(process, fd, what):
    """The first line a child writes on the pipe `fd` (its ready notice)."""
    with os.fdopen(fd) as pipe:
        line = pipe.readline().strip()
    if line == "":
        raise DesktopFailure(f"{what} did not start")
    return line


class Desktop:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="strange-creature-orca-")
        self.children = []
        self.spoken_file = os.path.join(self.dir, "spoken.txt")
        open(self.spoken_file, "w").close()
        paths = {name: os.path.join(self.dir, name)
                 for name in ("home", "config", "data", "cache", "runtime")}
        for path in paths.values():
            os.mkdir(path)
        os.chmod(paths["runtime"], 0o700)
        speechd_dir = os.path.join(paths["config"], "speech-dispatcher")
        os.makedirs(os.path.join(speechd_dir, "modules"))
        voice = os.path.join(self.dir, "file-voice")
        with open(voice, "w") as f:
            f.write(f'#!/bin/sh\nexec python3 {os.path.join(HERE, "file_voice.py")} "$@"\n')
        os.chmod(voice, 0o755)
        voice_conf = os.path.join(speechd_dir, "modules", "file.conf")
        with open(voice_conf, "w") as f:
            f.write(self.spoken_file + "\n")
        with open(os.path.join(speechd_dir, "speechd.conf"), "w") as f:
            f.write(f'AddModule "file" "{voice}" "{voice_conf}"\nDefaultModule file\n'
                    f'LogDir "{self.dir}"\n')
        os.mkdir(os.path.join(paths["data"], "orca"))
        shutil.copy(os.path.join(HERE, "orca-settings.json"),
                    os.path.join(paths["data"], "orca", "user-settings.conf"))
        socket = os.path.join(paths["runtime"], "speechd.sock")
        self.env = {
            "PATH": os.environ["PATH"], "LANG": "C.UTF-8", "HOME": paths["home"],
            "XDG_CONFIG_HOME": paths["config"], "XDG_DATA_HOME": paths["data"],
            "XDG_CACHE_HOME": paths["cache"], "XDG_RUNTIME_DIR": paths["runtime"],
            "SPEECHD_ADDRESS": f"unix_socket:{socket}",
            "GNOME_ACCESSIBILITY": "1", "ACCESSIBILITY_ENABLED": "1",
        }
        try:
            self.env["DISPLAY"] = ":" + self.start_with_notice(
                ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp"], "Xvfb")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_with_notice(
                ["dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address={fd}"],
                "dbus-daemon")
            self.start(["speech-dispatcher", "--run-single", "--config-dir", speechd_dir,
                        "--timeout", "0", "--communication-method", "unix_socket",
                        "--socket-path", socket, "--log-dir", self.dir],
                       stderr=subprocess.DEVNULL)
            # ORCA_DEBUG=FILE keeps Orca's account of the events it got and
            # what it made of them.
            debug = [os.environ["ORCA_DEBUG"]] if "ORCA_DEBUG" in os.environ else []
            self.start([orca_python(), os.path.join(HERE, "orca_alone.py"), *debug])
            # Orca says so when it is ready.
            self.wait_for(lambda: self.spoken(), "Orca to speak")
        except BaseException:
            self.stop()
            raise

    def start(self, command, env=None, **options):
        child = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, **options)
        self.children.append(child)
        return child

    def start_with_notice(self, command, what):
        read_end, write_end = os.pipe()
        command = [part.replace("{fd}", str(write_end)) for part in command]
        try:
            self.start(command, pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        finally:
            os.close(write_end)
        return first_line(self.children[-1], read_end, what)

    def alive(self):
        return all(child.poll() is None for child in self.children)

    def spoken(self):
        """The utterances so far, one string each."""
        with open(self.spoken_file, encoding="utf-8") as f:
            return f.read().split("\n")[:-1]

    def wait_for(self, check, what, still_possible=lambda: True):
        """Returns what `check()` returns once it is true; looks again each
        time the spoken file has grown, and fails as soon as the desktop or
        `still_possible()` says it can no longer come, or after HANG."""
        deadline = time.monotonic() + HANG

        def why_it_cannot_come():
            if not self.alive():
                return "the screen reader or its voice ended"
            return None if still_possible() else "it can no longer come"

        return wait_for(check, what, cannot_come=why_it_cannot_come,
                        between=lambda: self.until_changed(deadline), seconds=HANG,
                        failure=DesktopFailure)

    def until_changed(self, deadline):
        size = os.path.getsize(self.spoken_file)
        while os.path.getsize(self.spoken_file) == size and time.monotonic() < deadline:
            time.sleep(CHECK)
            if not self.alive():
                return

    def silence(self, seconds):
        """Returns once nothing has been said for `seconds`."""
        size = os.path.getsize(self.spoken_file)
        quiet_since = time.monotonic()
        while time.monotonic() - quiet_since < seconds:
            time.sleep(CHECK)
            now = os.path.getsize(self.spoken_file)
            if now != size:
                size = now
                quiet_since = time.monotonic()

    def xdotool(self, *arguments):
        xdotool(self.env, *arguments, seconds=HANG)

    def stop(self):
        # One at a time, last started first: Orca says goodbye through
        # speech-dispatcher, and hangs if it has gone.
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
