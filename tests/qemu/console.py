#!/usr/bin/python3
"""Interactive QEMU console for `make run`: the demo board in OVMF, in this terminal.

The firmware's serial console is shown in the terminal (its PC-ANSI output
translated to UTF-8). Keys typed here are read in raw mode, decoded from the
xterm/VT sequences a terminal emulator sends, and delivered to the machine
through QMP send-key -- OVMF's serial input knows only a few PC-ANSI forms and
no F11/F12, so the keyboard path is the reliable one. Ctrl-] quits QEMU.
"""

import argparse
import os
import re
import select
import shutil
import signal
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_LOG_NAME, DEFAULT_ESP, REPO, QemuError, QemuRun, SerialToTerminal  # noqa: E402

QUIT_BYTE = 0x1D  # Ctrl-]
ESC_WAIT = 0.05   # a lone ESC: nothing follows within this time

# Characters of a US keyboard: (qcode, needs shift).
_PLAIN = {
    "-": "minus", "=": "equal", "[": "bracket_left", "]": "bracket_right", "\\": "backslash",
    ";": "semicolon", "'": "apostrophe", ",": "comma", ".": "dot", "/": "slash", "`": "grave_accent",
    " ": "spc",
}
_SHIFTED = {
    "!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8", "(": "9", ")": "0",
    "_": "minus", "+": "equal", "{": "bracket_left", "}": "bracket_right", "|": "backslash",
    ":": "semicolon", '"': "apostrophe", "<": "comma", ">": "dot", "?": "slash", "~": "grave_accent",
}
# CSI <n> ~ keys.
_TILDE = {
    1: "home", 2: "insert", 3: "delete", 4: "end", 5: "pgup", 6: "pgdn", 7: "home", 8: "end",
    11: "f1", 12: "f2", 13: "f3", 14: "f4", 15: "f5", 17: "f6", 18: "f7", 19: "f8", 20: "f9",
    21: "f10", 23: "f11", 24: "f12",
}
# CSI/SS3 final letters.
_LETTER = {
    "A": "up", "B": "down", "C": "right", "D": "left", "H": "home", "F": "end", "E": "kp_5",
    "P": "f1", "Q": "f2", "R": "f3", "S": "f4",
}
_LINUX_F = {"A": "f1", "B": "f2", "C": "f3", "D": "f4", "E": "f5"}  # ESC [ [ A..E


def _modifiers(param):
    """xterm modifier parameter (1 + bits: 1 shift, 2 alt, 4 ctrl, 8 meta) -> qcode list."""
    try:
        bits = int(param) - 1
    except ValueError:
        return []
    mods = []
    if bits & 4:
        mods.append("ctrl")
    if bits & 2 or bits & 8:
        mods.append("alt")
    if bits & 1:
        mods.append("shift")
    return mods


def char_key(ch):
    """One typed character -> qcode list, or None."""
    code = ord(ch)
    if ch in ("\r", "\n"):
        return ["ret"]
    if ch == "\t":
        return ["tab"]
    if code in (0x7F, 0x08):
        return ["backspace"]
    if code == 0:
        return ["ctrl", "spc"]
    if 1 <= code <= 26:
        return ["ctrl", chr(code + 96)]
    if code == 0x1C:
        return ["ctrl", "backslash"]
    if ch.isascii() and ch.isalpha():
        return ["shift", ch.lower()] if ch.isupper() else [ch]
    if ch.isdigit():
        return [ch]
    if ch in _PLAIN:
        return [_PLAIN[ch]]
    if ch in _SHIFTED:
        return ["shift", _SHIFTED[ch]]
    return None


_CSI = re.compile(r"\[([0-9;]*)([~A-Za-z])")
_SS3 = re.compile(r"O([0-9;]*)([A-Za-z])")


def decode(text):
    """Splits terminal input into keys. Returns (list of qcode lists, rest): `rest` is an
    unfinished escape sequence to complete with more input, or to hand to flush_pending()
    when nothing followed it in time."""
    keys = []
    i, n = 0, len(text)
    while i < n:
        ch = text[i]
        if ch != "\x1b":
            key = char_key(ch)
            if key:
                keys.append(key)
            i += 1
            continue
        start, j, alt = i, i + 1, []
        if j < n and text[j] == "\x1b":  # ESC ESC ...: Alt with what follows
            alt, j = ["alt"], j + 1
        if j >= n:
            return keys, text[start:]
        c = text[j]
        if text.startswith("[[", j):  # Linux console F1-F5
            if j + 2 >= n:
                return keys, text[start:]
            name = _LINUX_F.get(text[j + 2])
            if name:
                keys.append(alt + [name])
            i = j + 3
            continue
        if c in "[O":
            match = (_CSI if c == "[" else _SS3).match(text, j)
            if not match:
                if re.fullmatch(r"[\[O][0-9;]*", text[j:]):
                    return keys, text[start:]
                keys.append(["alt"] + char_key(c))
                i = j + 1
                continue
            params, final = match.group(1), match.group(2)
            fields = params.split(";") if params else []
            mods = alt + (_modifiers(fields[1]) if len(fields) > 1 else [])
            if final == "~":
                name = _TILDE.get(int(fields[0])) if fields and fields[0].isdigit() else None
            elif final == "Z":
                name, mods = "tab", mods + ["shift"]
            else:
                name = _LETTER.get(final)
            if name:
                keys.append(mods + [name])
            i = match.end()
            continue
        key = char_key(c)  # ESC + character: Alt + that key
        if key:
            keys.append(["alt"] + [k for k in key if k != "alt"])
        i = j + 1
    return keys, ""


def flush_pending(pending):
    """Keys for an escape sequence that nothing completed in time: a lone ESC is Esc,
    ESC ESC is Alt-Esc, ESC + one character is Alt + that character."""
    if pending in ("\x1b", ""):
        return [["esc"]] if pending else []
    if pending == "\x1b\x1b":
        return [["alt", "esc"]]
    key = char_key(pending.lstrip("\x1b")[:1])
    return [["alt"] + key] if key else [["esc"]]


def send(run, key):
    run.qmp("send-key", keys=[{"type": "qcode", "data": c} for c in key], **{"hold-time": 50})
    time.sleep(0.02)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Boot the demo board in QEMU/OVMF in this terminal.")
    parser.add_argument("--esp", default=DEFAULT_ESP, help="ESP tree (default build/firmware/esp)")
    parser.add_argument("--disk", action="append", default=[], help="extra raw disk image, repeatable")
    parser.add_argument("--fresh", action="store_true", help="start from an empty variable store")
    parser.add_argument("--state", default=os.path.join(REPO, "build", "firmware", "run"),
                        help="folder that keeps the variable store between runs")
    args = parser.parse_args(argv)

    os.makedirs(args.state, exist_ok=True)
    # The machine's folder keeps the variable store between runs, like a real machine's flash.
    saved_vars = os.path.join(args.state, "OVMF_VARS.fd")
    vars_file = None if args.fresh or not os.path.exists(saved_vars) else saved_vars
    out = sys.stdout.buffer
    interactive = sys.stdin.isatty()
    size = shutil.get_terminal_size((100, 31))
    if size.columns < 100 or size.lines < 31:
        sys.stderr.write(f"make run: this terminal is {size.columns}x{size.lines}; the firmware's console is "
                         "100x31 (setup uses all of it): enlarge the window for a true picture.\r\n")
    sys.stderr.write("make run: the demo board in QEMU/OVMF. Keys go to the machine's keyboard "
                     "(F1-F12, arrows, Ctrl/Alt/Shift combinations).\r\n"
                     "          Press Ctrl-] to quit QEMU. The board's log (its progress lines, which stay\r\n"
                     f"          off the POST screen): {os.path.join(args.state, DEBUG_LOG_NAME)}\r\n\r\n")
    run = QemuRun(esp=args.esp, disks=args.disk, vars_file=vars_file, timeout=float("inf"),
                  serial_echo=SerialToTerminal(out), key_delay=0.0, work_dir=args.state)
    old_attrs = termios.tcgetattr(sys.stdin) if interactive else None

    def restore(*_):
        if old_attrs:
            termios.tcsetattr(sys.stdin, termios.TCSADRAIN, old_attrs)

    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    status = 0
    try:
        if interactive:
            tty.setraw(sys.stdin.fileno())
        run.start()
        fd = sys.stdin.fileno()
        pending = ""
        while run.exit_status is None:
            ready, _, _ = select.select([fd] if interactive else [], [], [], ESC_WAIT if pending else 0.2)
            if not ready:
                if pending:  # an escape that nothing completed in time
                    for key in flush_pending(pending):
                        send(run, key)
                    pending = ""
                continue
            data = os.read(fd, 1024)
            if not data:
                interactive = False
                continue
            if QUIT_BYTE in data:
                break
            keys, pending = decode(pending + data.decode("latin-1"))
            for key in keys:
                send(run, key)
    except KeyboardInterrupt:
        pass
    except QemuError as error:
        restore()
        sys.stderr.write(f"\r\nmake run: {error}\r\n")
        status = 1
    finally:
        run.close()
        restore()
        # Reset colours and show the cursor again.
        out.write(b"\x1b[0m\x1b[?25h\r\n")
        out.flush()
    sys.stderr.write(f"make run: QEMU ended (status {run.exit_status})\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
