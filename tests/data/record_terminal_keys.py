#!/usr/bin/env python3
"""Makes terminal_keys.tsv: what real terminals send for each key, and what a
pause must do with it.

Two sources. The terminfo entries of ncurses (Debian ncurses-term) for the
terminals people use, read with `infocmp -1 -x`; and recordings of real
xterm, rxvt-unicode and kitty on a virtual X server, keys typed through the X
test extension (Debian xvfb, xdotool, xterm, rxvt-unicode, kitty). kitty and
xterm are recorded twice more, with their exact key reports on, as a pause
turns them on: kitty's keyboard protocol (flags 9) and xterm's
modifyOtherKeys level 2.

    tests/data/record_terminal_keys.py [--no-record | --reuse] [--record LABEL ...]
        > terminal_keys.tsv

--no-record leaves out the recordings; --reuse takes them from the
terminal_keys.tsv beside this script instead of typing them again; --record
types the keys again only into the terminals named (by their label, such as
"kitty"), and takes the others' from the file.

A row is: terminal, TERM, source, key, bytes, expected outcome, status. The
source of a key that exact reports make expressible says so.
The outcome is what the key gives on the Windows console: "R/H" (the pause
ends with R and leaves scan code H, or "-" for nothing) or "none" (the pause
goes on). The status is "ok", or "inexpressible" when the terminal sends
nothing for the key, or exactly the bytes of another key with another
outcome; the bytes of such a key are kept to show what is sent instead.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))

# The Windows console's codes for the keys recorded here: alone, Shift, Ctrl,
# Alt. An int below 256 is a character code, ("E", n) an extended code with
# scan code n, None an ignored combination.
def E(n):
    return ("E", n)


KEY_CODES = {
    "Backspace": (8, 8, 127, E(14)),
    "Tab": (9, E(15), E(148), E(165)),
    "Enter": (13, 13, 10, E(166)),
    "Esc": (27, 27, 27, E(1)),
    "Space": (32, 32, E(3), 32),
    "PageUp": (E(73), E(73), E(132), E(153)),
    "PageDown": (E(81), E(81), E(118), E(161)),
    "End": (E(79), E(79), E(117), E(159)),
    "Home": (E(71), E(71), E(119), E(151)),
    "Left": (E(75), E(75), E(115), E(155)),
    "Up": (E(72), E(72), E(141), E(152)),
    "Right": (E(77), E(77), E(116), E(157)),
    "Down": (E(80), E(80), E(145), E(160)),
    "Insert": (E(82), E(82), E(146), E(162)),
    "Delete": (E(83), E(83), E(147), E(163)),
    "1": (49, 33, None, E(120)),
    "2": (50, 64, E(3), E(121)),
    "3": (51, 35, None, E(122)),
    "6": (54, 94, 30, E(125)),
    ";": (59, 58, None, E(39)),
    ",": (44, 60, None, E(51)),
    "-": (45, 95, 31, E(130)),
    "=": (61, 43, None, E(131)),
    "/": (47, 63, None, E(53)),
    "\\": (92, 124, 28, E(43)),
    "[": (91, 123, 27, E(26)),
    "]": (93, 125, 29, E(27)),
    "'": (39, 34, None, E(40)),
    ".": (46, 62, None, E(52)),
    "`": (96, 126, None, E(41)),
    "KeypadStar": (42, 42, E(150), E(55)),
    "KeypadPlus": (43, 43, E(144), E(78)),
    "KeypadMinus": (45, 45, E(142), E(74)),
    "KeypadDot": (46, 46, E(147), E(83)),
    "KeypadSlash": (47, 47, E(149), E(164)),
}
# The keypad's digits (Num Lock on): the digit, then with Shift and Ctrl the
# codes of the cursor keys printed on them; with Alt, nothing.
for digit, (shifted, ctrl) in enumerate([(82, 146), (79, 117), (80, 145), (81, 118), (75, 115),
                                         (76, 143), (77, 116), (71, 119), (72, 141),
                                         (73, 132)]):
    KEY_CODES[f"Keypad{digit}"] = (48 + digit, E(shifted), E(ctrl), None)
LETTER_SCAN_CODES = [30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24, 25, 16, 19, 31,
                     20, 22, 47, 17, 45, 21, 44]
for i, scan in enumerate(LETTER_SCAN_CODES):
    KEY_CODES[chr(ord("A") + i)] = (ord("a") + i, ord("A") + i, i + 1, E(scan))
for n in range(1, 11):
    KEY_CODES[f"F{n}"] = (E(58 + n), E(83 + n), E(93 + n), E(103 + n))
KEY_CODES["Keypad5"] = (53, E(76), E(143), None)
KEY_CODES["F11"] = (E(133), E(135), E(137), E(139))
KEY_CODES["F12"] = (E(134), E(136), E(138), E(140))
# The keypad's "=" (Apple keyboards) is the "=" key to a pause.
KEY_CODES["KeypadEqual"] = KEY_CODES["="]


# With Num Lock on, Shift turns a keypad digit back into the key printed on
# it; the middle one has none in the table.
KEYPAD_CURSOR_KEYS = {"Keypad0": "Insert", "Keypad1": "End", "Keypad2": "Down",
                      "Keypad3": "PageDown", "Keypad4": "Left", "Keypad6": "Right",
                      "Keypad7": "Home", "Keypad8": "Up", "Keypad9": "PageUp"}


def expected_outcome(key):
    """"Ctrl+Shift+F3" -> "0/96"; keys outside the table (F13) -> "none"."""
    *modifiers, name = key.split("+") if not key.endswith("++") else [key]
    if "Shift" in modifiers and name in KEYPAD_CURSOR_KEYS:
        name = KEYPAD_CURSOR_KEYS[name]
    codes = KEY_CODES.get(name)
    if codes is None:
        return "none"
    if "Alt" in modifiers:
        code = codes[3]
    elif "Ctrl" in modifiers:
        code = codes[2]
    elif "Shift" in modifiers:
        code = codes[1]
    else:
        code = codes[0]
    if code is None:
        return "none"
    if isinstance(code, tuple):
        return f"0/{code[1]}"
    return f"{code}/-"


def modifier_count(key):
    return key.count("+")


# --- terminfo ---------------------------------------------------------------

# Terminal, terminfo entry (also its TERM), and how its kf13 and up are
# numbered: "xterm" (kf13-24 Shift, kf25-36 Ctrl, kf37-48 Ctrl+Shift, kf49-60
# Alt, kf61-63 Alt+Shift), "plus10" (Shift+Fn sends F(n+10): kf13-kf20 are
# Shift+F3..F10, kf21/kf22 Shift+F11/F12), "plus12" (kf13-kf20 are
# Shift+F1..F8, the Linux console's usual keymaps) or "real" (F13 and up are
# keys of their own, none of ours).
TERMINFO = [
    ("xterm", "xterm", "xterm"),
    ("rxvt-unicode", "rxvt-unicode", "plus10"),
    ("VTE (GNOME Terminal)", "vte", "xterm"),
    ("older VTE", "gnome", "xterm"),
    ("konsole", "konsole", "xterm"),
    ("Linux console", "linux", "plus12"),
    # The Linux console's other entries, whose keys must read the same.
    ("Linux console, 16 colours", "linux-16color", "plus12"),
    ("Linux console, colour", "linux-c", "plus12"),
    ("Linux console, monochrome", "linux-m", "plus12"),
    ("screen", "screen", "xterm"),
    ("tmux", "tmux", "xterm"),
    ("PuTTY", "putty", "plus10"),
    ("kitty", "kitty", "xterm"),
    ("alacritty", "alacritty", "xterm"),
    ("foot", "foot+base", "xterm"),
    ("st", "st-256color", "xterm"),
    ("Terminal.app", "nsterm", "real"),
    ("iTerm2", "iTerm2.app", "xterm"),
]

# Not the keypad capabilities (ka1, kb2, ...): they are the keypad's
# application mode, which nothing here turns on, and ncurses lays them out as
# on the vt100's keypad rather than the PC's. Keypad Enter stays: it is Enter
# in either mode. So does the Linux console's kb2, the keypad's middle key
# with Num Lock off, which that console sends in its normal mode too.
KEYS_BY_CAPABILITY = {
    "kbs": "Backspace", "kcbt": "Shift+Tab", "kent": "Enter",
    "kcuu1": "Up", "kcud1": "Down", "kcub1": "Left", "kcuf1": "Right",
    "kich1": "Insert", "kdch1": "Delete", "khome": "Home", "kend": "End",
    "kpp": "PageUp", "knp": "PageDown",
    "kri": "Shift+Up", "kind": "Shift+Down",
    "kLFT": "Shift+Left", "kRIT": "Shift+Right", "kUP": "Shift+Up", "kDN": "Shift+Down",
    "kHOM": "Shift+Home", "kEND": "Shift+End", "kIC": "Shift+Insert", "kDC": "Shift+Delete",
    "kNXT": "Shift+PageDown", "kPRV": "Shift+PageUp",
}
EXTENDED_NAMES = {"UP": "Up", "DN": "Down", "LFT": "Left", "RIT": "Right", "HOM": "Home",
                  "END": "End", "IC": "Insert", "DC": "Delete", "NXT": "PageDown",
                  "PRV": "PageUp"}
MODIFIER_DIGITS = {2: "Shift", 3: "Alt", 4: "Shift+Alt", 5: "Ctrl", 6: "Ctrl+Shift",
                   7: "Ctrl+Alt", 8: "Ctrl+Shift+Alt"}


def normal_name(modifiers, key):
    """Modifiers in one order, so that the same key reads the same."""
    order = [m for m in ("Ctrl", "Shift", "Alt") if m in modifiers]
    return "+".join(order + [key])


def key_for_capability(cap, numbering, entry):
    if cap in KEYS_BY_CAPABILITY:
        return KEYS_BY_CAPABILITY[cap]
    if cap == "kb2" and entry.startswith("linux"):
        return "Keypad5"
    m = re.fullmatch(r"k(UP|DN|LFT|RIT|HOM|END|IC|DC|NXT|PRV)([2-8])", cap)
    if m:
        return normal_name(MODIFIER_DIGITS[int(m.group(2))].split("+"),
                           EXTENDED_NAMES[m.group(1)])
    m = re.fullmatch(r"kf([0-9]+)", cap)
    if not m or int(m.group(1)) == 0:
        return None
    n = int(m.group(1))
    if n <= 12:
        return f"F{n}"
    if numbering == "xterm":
        group = ["Shift", "Ctrl", "Ctrl+Shift", "Alt", "Shift+Alt"][(n - 13) // 12]
        return normal_name(group.split("+"), f"F{(n - 13) % 12 + 1}")
    if numbering == "plus10" and n <= 22:
        return f"Shift+F{n - 10}"
    if numbering == "plus12" and n <= 24:
        return f"Shift+F{n - 12}"
    return f"F{n}"


def terminfo_value(text):
    """A terminfo string as bytes: \\E, ^X, \\^, \\\\, \\, and octal escapes."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            nxt = text[i + 1]
            if nxt in "Ee":
                out.append(0x1B)
                i += 2
            elif nxt.isdigit():
                out.append(int(text[i + 1:i + 4], 8))
                i += 4
            else:
                out += {"n": b"\n", "r": b"\r", "t": b"\t", "b": b"\b", "f": b"\f",
                        "s": b" "}.get(nxt, nxt.encode())
                i += 2
        elif c == "^":
            nxt = text[i + 1]
            out.append(0x7F if nxt == "?" else ord(nxt.upper()) & 0x1F)
            i += 2
        else:
            out += c.encode()
            i += 1
    return bytes(out)


def from_terminfo(label, entry, numbering):
    listing = subprocess.run(["infocmp", "-1", "-x", entry], capture_output=True, text=True,
                             check=True).stdout
    rows = []
    for line in listing.splitlines():
        m = re.fullmatch(r"\s+(k\w+)=(.*),", line)
        if not m:
            continue
        key = key_for_capability(m.group(1), numbering, entry)
        if key is not None:
            rows.append((label, entry, "terminfo:" + m.group(1), key, terminfo_value(m.group(2))))
    return rows


# --- recordings ---------------------------------------------------------------

# X key names and the keys they are.
X_KEYS = [("BackSpace", "Backspace"), ("Tab", "Tab"), ("Return", "Enter"), ("Escape", "Esc"),
          ("space", "Space"), ("Prior", "PageUp"), ("Next", "PageDown"), ("End", "End"),
          ("Home", "Home"), ("Left", "Left"), ("Up", "Up"), ("Right", "Right"), ("Down", "Down"),
          ("Insert", "Insert"), ("Delete", "Delete"), ("a", "A"), ("1", "1"), ("2", "2")]
X_KEYS += [(f"F{n}", f"F{n}") for n in range(1, 13)]
# More keys for the terminals recorded since: the digits and punctuation that
# Ctrl leaves without a byte of their own, and the keypad with Num Lock on.
MORE_X_KEYS = [("3", "3"), ("6", "6"), ("semicolon", ";"), ("comma", ","), ("minus", "-"),
               ("KP_Multiply", "KeypadStar"), ("KP_Add", "KeypadPlus"),
               ("KP_Subtract", "KeypadMinus"), ("KP_Decimal", "KeypadDot"),
               ("KP_Divide", "KeypadSlash")]
MORE_X_KEYS += [(f"KP_{n}", f"Keypad{n}") for n in range(10)]
MORE_X_KEYS += [("KP_Equal", "KeypadEqual")]
COMBINATIONS = [(), ("Shift",), ("Ctrl",), ("Alt",), ("Ctrl", "Shift"), ("Shift", "Alt"),
                ("Ctrl", "Alt")]
X_MODIFIERS = {"Shift": "shift", "Ctrl": "ctrl", "Alt": "alt"}

# kitty without a configuration of its own and without its shortcuts (which
# take Ctrl+Shift with many keys for themselves); under Xvfb it draws with
# Mesa's software renderer.
KITTY = ["kitty", "--config", "NONE", "-o", "clear_all_shortcuts=yes"]
KITTY_ENV = {"LIBGL_ALWAYS_SOFTWARE": "1"}

RECORDED = [
    # terminal, command (the listener is appended), its window's class, what
    # turns its exact key reports on and off ("" for none), more environment,
    # whether the extra keys are recorded
    ("xterm", ["xterm", "-e"], "xterm", "", "", {}, False),
    # Debian's xterm sets the eighth bit for Alt (so Alt+a types "á"); many
    # set it to send Esc first instead.
    ("xterm, metaSendsEscape", ["xterm", "-xrm", "XTerm*metaSendsEscape: true", "-e"], "xterm",
     "", "", {}, False),
    ("rxvt-unicode", ["urxvt", "-e"], "urxvt", "", "", {}, False),
    ("xterm, reports off", ["xterm", "-e"], "xterm", "", "", {}, True),
    ("xterm, modifyOtherKeys", ["xterm", "-e"], "xterm", "\x1b[>4;2m", "\x1b[>4;0m", {}, True),
    ("kitty, reports off", KITTY, "kitty", "", "", KITTY_ENV, True),
    ("kitty, keyboard protocol", KITTY, "kitty", "\x1b[>9u", "\x1b[<u", KITTY_ENV, True),
]


def listen(control, done, out, switch_on, switch_off):
    """Runs inside the terminal: for each key name on `control`, records the
    bytes the terminal sends until it has been quiet a while."""
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    os.write(sys.stdout.fileno(), switch_on.encode().decode("unicode_escape").encode("latin-1"))
    try:
        with open(control) as names, open(out, "w") as record:
            record.write(os.environ.get("TERM", "") + "\n")
            record.flush()
            for name in names:
                got = b""
                ready, _, _ = select.select([fd], [], [], 1.5)
                while ready:
                    got += os.read(fd, 64)
                    ready, _, _ = select.select([fd], [], [], 0.3)
                record.write(name.strip() + "\t" + got.hex() + "\n")
                record.flush()
                with open(done, "w") as d:
                    d.write("done\n")
    finally:
        os.write(sys.stdout.fileno(),
                 switch_off.encode().decode("unicode_escape").encode("latin-1"))
        termios.tcsetattr(fd, termios.TCSANOW, saved)


def record(label, command, window_class, switch_on, switch_off, more_env, more_keys, display):
    """Types every combination into the terminal; returns its TERM and rows."""
    scratch = tempfile.mkdtemp()
    control = os.path.join(scratch, "control")
    out = os.path.join(scratch, "out")
    os.mkfifo(control)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display, **more_env)
    time.sleep(1.5)
    terminal = subprocess.Popen(command + [sys.executable, os.path.abspath(__file__), "--listen",
                                           control, os.path.join(scratch, "done"), out,
                                           switch_on, switch_off], env=env)
    try:
        # kitty shows a window of its own for a moment while it starts: the
        # one to type into is the one that takes the focus.
        for attempt in range(50):
            windows = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible",
                                      "--classname", window_class], env=env,
                                     capture_output=True, text=True, check=True).stdout.split()
            focus = subprocess.run(["xdotool", "windowfocus", "--sync", windows[-1]], env=env,
                                   capture_output=True)
            if focus.returncode == 0:
                break
            time.sleep(0.2)
        else:
            raise RuntimeError(f"could not focus the {label} window")
        keys = X_KEYS
        if more_keys:
            keys = X_KEYS + MORE_X_KEYS
            # The keypad's digits are digits with Num Lock on.
            subprocess.run(["xdotool", "key", "Num_Lock"], env=env, check=True)
        rows = []
        with open(control, "w") as names:
            for x_name, key in keys:
                for combination in COMBINATIONS:
                    name = normal_name(combination, key)
                    done = os.path.join(scratch, "done")
                    if os.path.exists(done):
                        os.remove(done)
                    names.write(name + "\n")
                    names.flush()
                    chord = "+".join([X_MODIFIERS[m] for m in combination] + [x_name])
                    # Not with Num Lock on, which --clearmodifiers may take
                    # away with the modifiers it clears.
                    clear = [] if more_keys else ["--clearmodifiers"]
                    subprocess.run(["xdotool", "key", *clear, chord], env=env, check=True)
                    while not os.path.exists(done):
                        time.sleep(0.02)
        time.sleep(0.5)
        with open(out) as record_file:
            term = record_file.readline().strip()
            for line in record_file:
                name, hex_bytes = line.rstrip("\n").split("\t")
                rows.append((label, term, "recorded", name, bytes.fromhex(hex_bytes)))
        return rows
    finally:
        terminal.kill()
        terminal.wait()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)


# --- the table ------------------------------------------------------------------

def key_for_character(c):
    """The key that types one character, as this table names keys."""
    named = {"\x7f": "Backspace", "\t": "Tab", "\r": "Enter", "\x1b": "Esc", " ": "Space",
             "\x00": "Ctrl+Space", "\x1c": "Ctrl+\\", "\x1d": "Ctrl+]", "\x1e": "Ctrl+6",
             "\x1f": "Ctrl+-"}
    if c in named:
        return named[c]
    if "\x01" <= c <= "\x1a":
        return "Ctrl+" + chr(ord(c) + 0x40)
    if c.isascii() and c.isalpha():
        return ("Shift+" if c.isupper() else "") + c.upper()
    if c in ")!@#$%^&*(":
        return "Shift+" + str(")!@#$%^&*(".index(c))
    shifted = dict(zip('_+{}|:"<>?~', "-=[]\\;',./`"))
    if c in shifted:
        return "Shift+" + shifted[c]
    return c  # digits, punctuation, letters of other scripts: the character


def plain_outcome(data):
    """What a pause gives for bytes that every terminal sends for the same
    key: one character (its code, DEL being Backspace) or Esc and one
    character (that key with Alt); "?" for such a key that this table does
    not hold, and None for any other bytes."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if len(text) == 1:
        if data == b"\x7f":
            return expected_outcome("Backspace")
        if data == b"\x00":
            return expected_outcome("Ctrl+Space")
        return f"{data[0] - 256 if data[0] >= 128 else data[0]}/-"
    if len(text) == 2 and text[0] == "\x1b" and text[1] not in "[O":
        *modifiers, key = key_for_character(text[1]).split("+")
        if key not in KEY_CODES:
            return "?"
        return expected_outcome(normal_name(["Alt"] + modifiers, key))
    return None


# kitty's codes for the keypad, from 57399 (its 0) on; its separator is no
# key of the table, and its cursor keys are those of the table.
KITTY_KEYPAD = [f"Keypad{n}" for n in range(10)] + [
    "KeypadDot", "KeypadSlash", "KeypadStar", "KeypadMinus", "KeypadPlus", "Enter", "KeypadEqual",
    "KeypadSeparator", "Left", "Right", "Up", "Down", "PageUp", "PageDown", "Home", "End",
    "Insert", "Delete", "Keypad5"]


def reported_key(data):
    """The key that exact key reports stand for: kitty's "CSI code ; mods u"
    (the key's own character, or a keypad code) and xterm's "CSI 27 ; mods ;
    code ~" (the character typed). None for other bytes."""
    text = data.decode("latin-1")
    m = re.fullmatch(r"\x1b\[27;(\d+);(\d+)~", text)
    if m:
        parameter, code, alt_bits = int(m.group(1)), int(m.group(2)), 2 | 8
    else:
        m = re.fullmatch(r"\x1b\[(\d+)(?::\d*)*(?:;(\d+)(?::\d+)?)?(?:;[\d:]*)?u", text)
        if not m:
            return None
        code, parameter, alt_bits = int(m.group(1)), int(m.group(2) or 1), 2 | 32
    bits = parameter - 1
    modifiers = [name for bit, name in ((4, "Ctrl"), (1, "Shift"), (alt_bits, "Alt"))
                 if bits & bit]
    if 57399 <= code < 57399 + len(KITTY_KEYPAD):
        key = KITTY_KEYPAD[code - 57399]
    elif code < 128:
        *implied, key = key_for_character(chr(code)).split("+")
        modifiers += implied
    else:
        return None
    return normal_name(modifiers, key)


def reused_recordings(path):
    """The recorded rows of an earlier table, to mark them again without an X
    server."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or not fields[2].startswith("recorded"):
                continue
            data = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                          fields[4].encode("utf-8"))
            rows.append((fields[0], fields[1], "recorded", fields[3], data))
    return rows


def escape_bytes(data):
    return "".join(f"\\x{b:02x}" if b < 0x20 or b >= 0x7F or b == 0x5C else chr(b) for b in data)


# kitty reports the modifier and lock keys pressed on their way to a key as
# keys of their own, which end no pause: the lock keys, then the Shift, Ctrl,
# Alt, Super, Hyper, Meta and level keys.
MODIFIER_REPORT = re.compile(rb"\x1b\[(?:5735[89]|57360|5744[1-9]|5745[0-4])(?:;[0-9:]*)?u")


# The terminals recorded with exact key reports on, and the same terminal
# with them off.
REPORTS_OFF = {"xterm, modifyOtherKeys": "xterm, reports off",
               "kitty, keyboard protocol": "kitty, reports off"}


def table(rows):
    """Marks the keys that cannot be told apart. Bytes that are one character
    (or Esc and one) belong to that character's key; other bytes that one
    terminal sends for several keys belong to the one with the fewest
    modifiers. Reports of modifier keys alone count as nothing sent."""
    lines = []
    by_terminal = {}
    for row in rows:
        by_terminal.setdefault((row[0], row[2] == "recorded"), []).append(row)
    for (label, _), group in by_terminal.items():
        owner = {}
        for _, _, _, key, data in group:
            data = MODIFIER_REPORT.sub(b"", data)
            if data and (data not in owner or modifier_count(key) < modifier_count(owner[data])):
                owner[data] = key
        seen = set()
        for terminal, term, source, key, data in group:
            if (key, data) in seen:
                continue
            seen.add((key, data))
            wanted = expected_outcome(key)
            sent = MODIFIER_REPORT.sub(b"", data)
            given = plain_outcome(sent)
            if given is None and reported_key(sent) is not None:
                given = expected_outcome(reported_key(sent))
            if given is None:
                given = expected_outcome(owner.get(sent, key))
            status = "ok" if sent and given == wanted else "inexpressible"
            lines.append([terminal, term, source, key, escape_bytes(data), wanted, status])
    # The keys that exact reports make expressible say so.
    status_of = {(line[0], line[3]): line[6] for line in lines if line[2] == "recorded"}
    for line in lines:
        before = REPORTS_OFF.get(line[0])
        if line[6] == "ok" and status_of.get((before, line[3])) == "inexpressible":
            line[2] = "recorded, inexpressible with reports off"
    return ["\t".join(line) for line in lines]


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--listen":
        listen(*sys.argv[2:7])
        return
    rows = []
    for label, entry, numbering in TERMINFO:
        rows += from_terminfo(label, entry, numbering)
    if "--reuse" in sys.argv:
        rows += reused_recordings(os.path.join(HERE, "terminal_keys.tsv"))
    elif "--no-record" not in sys.argv:
        wanted = [sys.argv[i + 1] for i, a in enumerate(sys.argv) if a == "--record"]
        if wanted:
            rows += [row for row in reused_recordings(os.path.join(HERE, "terminal_keys.tsv"))
                     if row[0] not in wanted]
        for number, (label, *how) in enumerate(RECORDED):
            if wanted and label not in wanted:
                continue
            # A server of its own for each, so that one's end cannot be the
            # next one's start.
            rows += record(label, *how, f":{73 + number}")
    print("# terminal\tTERM\tsource\tkey\tbytes\texpected\tstatus")
    print("# Made by record_terminal_keys.py; see there for what the columns mean.")
    for line in table(rows):
        print(line)


if __name__ == "__main__":
    main()
