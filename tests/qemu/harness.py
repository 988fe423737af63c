#!/usr/bin/python3
"""Boots the demo board in QEMU with OVMF and drives it like a user would.

One QemuRun is one machine: OVMF's code read-only plus a private copy of its
variable store (so that variables survive resets within the run), the ESP as
a FAT drive made from a scratch copy of the ESP tree, optional extra disks,
the isa-debug-exit device, a debug console (isa-debugcon on I/O port 0x402)
and a QMP socket. The serial stream is recorded with time stamps and fed to a
pyte screen; the debug console (where the demo board and the demo loader log
their "board: " and "demo-loader: " lines) is recorded with time stamps into
debug.log in the run's folder; keys go in through QMP send-key.

Use from Python:

    with QemuRun(esp_dir, test_mode="exit") as run:
        run.wait_for_debug(r"board: PostScreenProtocol found")
        run.send_keys("f2", "down", "ctrl-alt-delete")
        print(run.screen_text())
        status = run.wait_exit()

or from the command line (python3 tests/qemu/harness.py --help).
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

try:
    import pyte
except ImportError:  # pragma: no cover - reported when a screen is asked for
    pyte = None

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEFAULT_ESP = os.path.join(REPO, "build", "firmware", "esp")
OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
TEST_MODE_FILE = os.path.join("EFI", "demo", "test-mode")

# dosfstools puts mkfs.fat in /usr/sbin, which is not on every user's PATH.
MKFS_FAT = shutil.which("mkfs.fat") or next(
    (p for p in ("/usr/sbin/mkfs.fat", "/sbin/mkfs.fat") if os.path.exists(p)), "mkfs.fat")
ESP_IMAGE_MIB = 32  # size of the FAT image made with esp_image=True

# QEMU's exit status when the guest writes 0x10 to the isa-debug-exit port.
DEBUG_EXIT_SUCCESS = 33

# The debug console's I/O port. Debian's OVMF writes nothing there (a release
# build), so the port carries only the demo board's and demo loader's lines.
DEBUG_CONSOLE_PORT = 0x402
DEBUG_LOG_NAME = "debug.log"
DEBUG_POLL_SECONDS = 0.02

# Key names accepted by send_keys, besides QEMU's own qcodes ("f1", "esc",
# "a", "1", "up", "pgup", "delete", "shift", "ctrl", "alt", ...).
KEY_ALIASES = {
    "enter": "ret", "return": "ret", "escape": "esc", "pageup": "pgup", "pagedown": "pgdn",
    "pgdown": "pgdn", "del": "delete", "ins": "insert", "space": "spc", "backspace": "backspace",
    "control": "ctrl", "left-ctrl": "ctrl", "right-ctrl": "ctrl_r", "right-alt": "alt_r",
    "right-shift": "shift_r", "-": "minus", "+": "kp_add", "=": "equal", ",": "comma",
    ".": "dot", "/": "slash", ";": "semicolon", "'": "apostrophe", "[": "bracket_left",
    "]": "bracket_right", "\\": "backslash", "`": "grave_accent", " ": "spc",
}

# Escape sequences the firmware sends that pyte must not see: "ESC [ = 3 h"
# (select 80x25 colour mode) would otherwise print "3h".
_IGNORED_SEQUENCE = re.compile(rb"\x1b\[=[0-9]*[hl]")
_ANSI_SEQUENCE = re.compile(r"\x1b(\[[0-9;?=]*[ -/]*[@-~]|[@-Z\\-_])")


def key_to_qcodes(key):
    """"ctrl-alt-delete" -> ["ctrl", "alt", "delete"]; "A" -> ["shift", "a"]."""
    if len(key) == 1 and key.isalpha() and key.isupper():
        return ["shift", key.lower()]
    if len(key) == 1:
        return [KEY_ALIASES.get(key, key)]
    parts = [p for p in key.split("-") if p] if key not in KEY_ALIASES else [key]
    if key.endswith("--"):
        parts.append("-")
    return [KEY_ALIASES.get(p.lower(), p.lower()) for p in parts]


class SerialToTerminal:
    """Translates the firmware's PC-ANSI stream for a UTF-8 terminal: code page 437 bytes to
    UTF-8, and drops ESC [ = n h/l (mode selection a terminal would mis-handle)."""

    def __init__(self, out):
        self.out = out
        self.pending = b""

    def write(self, chunk):
        data = self.pending + chunk
        cut = data.rfind(b"\x1b")
        if cut != -1 and len(data) - cut < 8 and not re.match(rb"\x1b\[[0-9;?=]*[@-~]", data[cut:]):
            data, self.pending = data[:cut], data[cut:]
        else:
            self.pending = b""
        data = re.sub(rb"\x1b\[=[0-9]*[hl]", b"", data)
        self.out.write(data.decode("cp437").encode("utf-8"))

    def flush(self):
        self.out.flush()


class QemuError(RuntimeError):
    pass


class QemuRun:
    def __init__(self, esp=DEFAULT_ESP, disks=(), test_mode=None, files=None, timeout=120.0, columns=100, rows=31,
                 memory=256, vars_file=None, key_delay=0.3, extra_args=(), serial_echo=None,
                 work_dir=None, keep=False, esp_bootindex=None, esp_image=False):
        """esp: the ESP tree to copy; disks: raw images attached as extra drives (copied);
        columns, rows: the screen size for pyte; OVMF's console with the std VGA adapter is
        100x31 (what the terminal must wrap at: the firmware does not send line breaks);
        test_mode: text written to EFI/demo/test-mode in the copy ("exit", "reset-once", "reset-twice",
        "start-board"); files: {path on the ESP: text or bytes} added to (or replaced in) the copy; timeout: the whole run's time limit in seconds (QEMU is killed after it);
        vars_file: a variable store to start from instead of OVMF's empty one;
        serial_echo: a binary stream that also gets every serial byte;
        esp_bootindex: a QEMU boot index for the ESP drive, so that OVMF starts the board before
        a device given a higher index in extra_args (a USB stick would otherwise come first);
        esp_image: give the machine the ESP as a FAT image made from the copy instead of QEMU's FAT
        view of the folder (which keeps new folders but drops the files the guest writes), and unpack
        the image back into the copy when the machine ends, so that esp_path/fetch see what the
        firmware wrote."""
        self.timeout = timeout
        self.key_delay = key_delay
        self.keep = keep
        self.serial_echo = serial_echo
        self._owns_dir = work_dir is None
        self.work_dir = work_dir or tempfile.mkdtemp(prefix="qemu-run-")
        os.makedirs(self.work_dir, exist_ok=True)
        self.esp_dir = os.path.join(self.work_dir, "esp")
        if not os.path.isdir(os.path.join(esp, "EFI")):
            raise QemuError(f"no ESP tree at {esp} (run make firmware)")
        shutil.rmtree(self.esp_dir, ignore_errors=True)
        shutil.copytree(esp, self.esp_dir)
        files = dict(files or {})
        if test_mode:
            files[TEST_MODE_FILE] = test_mode
        for path, content in files.items():
            target = self.esp_path(path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb" if isinstance(content, bytes) else "w") as f:
                f.write(content)
        self.vars_path = os.path.join(self.work_dir, "OVMF_VARS.fd")
        if not (vars_file and os.path.abspath(vars_file) == os.path.abspath(self.vars_path)):
            shutil.copyfile(vars_file or OVMF_VARS, self.vars_path)
        self.disks = []
        for i, disk in enumerate(disks):
            copy = os.path.join(self.work_dir, f"disk{i}.img")
            shutil.copyfile(disk, copy)
            self.disks.append(copy)
        self.qmp_path = os.path.join(self.work_dir, "qmp.sock")
        self.memory = memory
        self.extra_args = list(extra_args)
        self.esp_bootindex = esp_bootindex
        self.esp_image = os.path.join(self.work_dir, "esp.img") if esp_image else None
        self.serial = bytearray()
        self.stamps = []  # (time since start, offset in self.serial) per chunk
        self.debug_log_path = os.path.join(self.work_dir, DEBUG_LOG_NAME)
        self.debug = bytearray()
        self.debug_stamps = []  # (time since start, offset in self.debug) per chunk read
        self._debug_done = threading.Event()
        self.marks = {}
        self.events = []  # QMP events (dicts)
        self._lock = threading.Condition()
        self._screen_lock = threading.Lock()
        self._pending = b""
        self.screen = pyte.Screen(columns, rows) if pyte else None
        self.stream = pyte.Stream(self.screen) if pyte else None
        self.process = None
        self.exit_status = None
        self._qmp = None
        self._qmp_buffer = b""
        self._start_time = None

    # ---- life cycle -------------------------------------------------------

    def command_line(self):
        cmd = [
            "qemu-system-x86_64", "-machine", "q35,accel=tcg", "-m", str(self.memory), "-nodefaults",
            "-vga", "std", "-nic", "none",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={OVMF_CODE}",
            "-drive", f"if=pflash,format=raw,unit=1,file={self.vars_path}",
        ]
        esp = self.esp_image or f"fat:rw:{self.esp_dir}"
        if self.esp_bootindex is None:
            cmd += ["-drive", f"format=raw,file={esp}"]
        else:
            cmd += ["-drive", f"if=none,id=esp,format=raw,file={esp}",
                    "-device", f"ide-hd,drive=esp,bus=ide.0,bootindex={self.esp_bootindex}"]
        for disk in self.disks:
            cmd += ["-drive", f"format=raw,file={disk}"]
        cmd += [
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            "-chardev", f"file,id=debuglog,path={self.debug_log_path}",
            "-device", f"isa-debugcon,iobase={DEBUG_CONSOLE_PORT:#x},chardev=debuglog",
            "-display", "none", "-serial", "stdio",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
        ]
        return cmd + self.extra_args

    def _pack_esp_image(self):
        subprocess.run([MKFS_FAT, "-C", self.esp_image, str(ESP_IMAGE_MIB * 1024)], check=True, capture_output=True)
        entries = [os.path.join(self.esp_dir, e) for e in sorted(os.listdir(self.esp_dir))]
        subprocess.run(["mcopy", "-s", "-i", self.esp_image] + entries + ["::/"], check=True, capture_output=True,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))

    def _unpack_esp_image(self):
        unpacked = self.esp_dir + ".unpacked"
        shutil.rmtree(unpacked, ignore_errors=True)
        os.makedirs(unpacked)
        subprocess.run(["mcopy", "-s", "-n", "-i", self.esp_image, "::/*", unpacked], check=True,
                       capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        shutil.rmtree(self.esp_dir)
        os.rename(unpacked, self.esp_dir)

    def start(self):
        if self.esp_image:
            self._pack_esp_image()
        self._start_time = time.monotonic()
        # A fresh log per machine (make run's folder keeps the last run's).
        with open(self.debug_log_path, "wb"):
            pass
        self.process = subprocess.Popen(self.command_line(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read_serial, daemon=True)
        self._reader.start()
        self._debug_reader = threading.Thread(target=self._read_debug_log, daemon=True)
        self._debug_reader.start()
        self._connect_qmp()
        threading.Thread(target=self._watchdog, daemon=True).start()
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends QEMU (when it still runs) and removes the scratch folder (unless keep)."""
        self.close_machine()
        if self._owns_dir and not self.keep:
            shutil.rmtree(self.work_dir, ignore_errors=True)

    def close_machine(self):
        """Ends QEMU when it still runs; the scratch folder (the ESP copy) stays for fetch."""
        if self.process and self.process.poll() is None:
            try:
                self.qmp("quit")
            except (OSError, QemuError):
                pass
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process and not self.process.stdout.closed:
            self._reader.join(5)
            self._debug_reader.join(5)
            self.process.stdout.close()
            self.process.stderr.close()
            if self.exit_status is None:
                self.exit_status = self.process.returncode
            if self.esp_image:
                self._unpack_esp_image()
        if self._qmp:
            self._qmp.close()
            self._qmp = None

    def esp_path(self, path):
        """The host path of a file or folder of the ESP copy ("EFI/demo/os-a.efi"). QEMU writes what the
        guest writes to the FAT drive back into the copy, so after wait_exit (and before close, which
        removes the copy unless keep) files the firmware wrote can be read here."""
        return os.path.join(self.esp_dir, *path.replace("\\", "/").split("/"))

    def fetch(self, path, destination):
        """Copies a file or folder of the ESP copy to destination (after the run, before close)."""
        source = self.esp_path(path)
        if os.path.isdir(source):
            shutil.copytree(source, destination, dirs_exist_ok=True)
        else:
            shutil.copyfile(source, destination)

    def elapsed(self):
        return time.monotonic() - self._start_time if self._start_time else 0.0

    def _watchdog(self):
        while self.process.poll() is None:
            if self.elapsed() > self.timeout:
                self.process.kill()
                with self._lock:
                    self.timed_out = True
                    self._lock.notify_all()
                return
            time.sleep(0.2)

    timed_out = False

    # ---- serial -----------------------------------------------------------

    def _read_serial(self):
        out = self.process.stdout
        while True:
            chunk = os.read(out.fileno(), 4096)
            if not chunk:
                break
            with self._lock:
                self.stamps.append((self.elapsed(), len(self.serial)))
                self.serial += chunk
                self._lock.notify_all()
            if self.serial_echo:
                self.serial_echo.write(chunk)
                self.serial_echo.flush()
            self._feed_screen(chunk)
        with self._lock:
            self.exit_status = self.process.wait()
            self._lock.notify_all()

    def _feed_screen(self, chunk):
        if not self.stream:
            return
        with self._screen_lock:
            data = self._pending + chunk
            # Hold back an escape sequence cut at the end of the chunk.
            cut = data.rfind(b"\x1b")
            if cut != -1 and len(data) - cut < 12 and not re.match(rb"\x1b\[[0-9;?=]*[@-~]", data[cut:]):
                data, self._pending = data[:cut], data[cut:]
            else:
                self._pending = b""
            data = _IGNORED_SEQUENCE.sub(b"", data)
            # PC-ANSI: line and box characters arrive as code page 437 bytes.
            self.stream.feed(data.decode("cp437"))

    def text(self, start=0):
        """The serial output from byte `start` on as text, escape sequences and CRs removed."""
        with self._lock:
            raw = bytes(self.serial[start:])
        return _ANSI_SEQUENCE.sub("", raw.decode("cp437")).replace("\r", "")

    def wait_for(self, pattern, timeout=None, start=0):
        """Waits until the serial text from byte `start` on matches the regular expression;
        returns the match. Raises QemuError on timeout or when QEMU ends first."""
        return self._wait(lambda: self.text(start), pattern, timeout, lambda: self.exit_status is not None)

    def mark(self, name):
        """Remembers the current serial length under `name`."""
        with self._lock:
            self.marks[name] = len(self.serial)
        return self.marks[name]

    def bytes_between(self, first, second=None):
        """Serial bytes from mark `first` to mark `second` (or to now)."""
        with self._lock:
            end = self.marks[second] if second else len(self.serial)
        return end - self.marks[first]

    def timeline(self):
        """[(seconds since start, bytes so far)] of every serial chunk."""
        with self._lock:
            return list(self.stamps)

    # ---- debug console ----------------------------------------------------

    def _read_debug_log(self):
        """Follows the debug console's file while QEMU runs (and reads what is left after)."""
        with open(self.debug_log_path, "rb") as f:
            while True:
                ended = self.process.poll() is not None
                chunk = f.read()
                if chunk:
                    with self._lock:
                        self.debug_stamps.append((self.elapsed(), len(self.debug)))
                        self.debug += chunk
                        self._lock.notify_all()
                elif ended:
                    break
                else:
                    time.sleep(DEBUG_POLL_SECONDS)
        self._debug_done.set()
        with self._lock:
            self._lock.notify_all()

    def debug_text(self, start=0):
        """The debug console's lines from byte `start` on ("board: ..." and "demo-loader: ...")."""
        with self._lock:
            return bytes(self.debug[start:]).decode("ascii", "replace")

    def wait_for_debug(self, pattern, timeout=None, start=0):
        """Waits until the debug console's text from byte `start` on matches the regular
        expression; returns the match. Raises QemuError on timeout or when QEMU ends first."""
        return self._wait(lambda: self.debug_text(start), pattern, timeout, self._debug_done.is_set)

    def debug_timeline(self):
        """[(seconds since start, debug bytes before the chunk)] of every debug console chunk read."""
        with self._lock:
            return list(self.debug_stamps)

    def debug_time_of(self, needle):
        """Seconds since QEMU started when `needle` first appeared on the debug console (within
        the harness's polling interval); None when it never did."""
        with self._lock:
            at = bytes(self.debug).find(needle.encode())
            if at < 0:
                return None
            return next(seconds for seconds, offset in reversed(self.debug_stamps) if offset <= at)

    def _wait(self, read, pattern, timeout, ended):
        deadline = time.monotonic() + (timeout if timeout is not None else self.timeout)
        regex = re.compile(pattern)
        with self._lock:
            while True:
                # Asked before reading: output that arrived just before the end still counts.
                finished = ended() or self.timed_out
                match = regex.search(read())
                if match:
                    return match
                if finished:
                    raise QemuError(f"QEMU ended (status {self.exit_status}) before /{pattern}/ appeared")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise QemuError(f"/{pattern}/ did not appear within the time limit")
                self._lock.wait(min(left, 0.5))

    # ---- screen -----------------------------------------------------------

    def resize(self, columns, rows):
        with self._screen_lock:
            self.screen.resize(rows, columns)

    def screen_text(self):
        """The terminal screen as rebuilt from the serial stream, one string per row."""
        if not self.screen:
            raise QemuError("python3-pyte is not installed for this python")
        with self._screen_lock:
            return list(self.screen.display)

    def screen_cell(self, column, row):
        """(character, foreground, background, bold) of one cell."""
        with self._screen_lock:
            cell = self.screen.buffer[row][column]
            return cell.data, cell.fg, cell.bg, cell.bold

    def screendump(self, path):
        """Saves the graphics frame buffer as a PNG file."""
        self.qmp("screendump", filename=os.path.abspath(path), format="png")
        return path

    # ---- QMP --------------------------------------------------------------

    def _connect_qmp(self):
        deadline = time.monotonic() + 10
        while True:
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(self.qmp_path)
                break
            except OSError:
                sock.close()
                if self.process.poll() is not None:
                    raise QemuError("QEMU did not start: " + self.process.stderr.read().decode(errors="replace"))
                if time.monotonic() > deadline:
                    raise QemuError("no QMP socket")
                time.sleep(0.05)
        self._qmp = sock
        self._qmp_read()  # greeting
        self.qmp("qmp_capabilities")

    def _qmp_read(self):
        while b"\n" not in self._qmp_buffer:
            data = self._qmp.recv(65536)
            if not data:
                raise QemuError("QMP connection closed")
            self._qmp_buffer += data
        line, self._qmp_buffer = self._qmp_buffer.split(b"\n", 1)
        return json.loads(line)

    def qmp(self, command, **arguments):
        """Runs a QMP command and returns its result; events met on the way are kept in self.events."""
        if not self._qmp:
            raise QemuError("no QMP connection")
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self._qmp.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self._qmp_read()
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise QemuError(f"QMP {command}: {reply['error'].get('desc')}")
            return reply.get("return")

    def send_keys(self, *keys, delay=None, hold_ms=80):
        """Presses keys one after another ("f2", "down", "shift-tab", "ctrl-alt-delete", "A", "x")
        and waits `delay` seconds (default key_delay) after each."""
        for key in keys:
            codes = key_to_qcodes(key)
            self.qmp("send-key", keys=[{"type": "qcode", "data": c} for c in codes], **{"hold-time": hold_ms})
            time.sleep(self.key_delay if delay is None else delay)

    def type_text(self, text, delay=0.1):
        for ch in text:
            self.send_keys("spc" if ch == " " else ch, delay=delay)

    def wait_exit(self, timeout=None):
        """Waits for QEMU to end and returns its exit status (QemuError on timeout); the debug
        console's last lines have been read by then."""
        deadline = time.monotonic() + (timeout if timeout is not None else self.timeout)
        with self._lock:
            while self.exit_status is None or not self._debug_done.is_set():
                left = deadline - time.monotonic()
                if left <= 0 or self.timed_out:
                    raise QemuError("QEMU did not end within the time limit")
                self._lock.wait(min(left, 0.5))
            return self.exit_status


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Boot the demo board in QEMU/OVMF, send keys, show the serial screen.",
        epilog="Key names: QEMU qcodes (f1..f12, esc, ret, tab, up, down, left, right, home, end, pgup, pgdn, "
               "insert, delete, a..z, 0..9) joined with '-' to modifiers (shift, ctrl, alt): shift-tab, "
               "ctrl-alt-delete. Exit status: QEMU's (33 when the demo loader ends a test run), "
               "124 when the time limit ran out, 125 when a --wait pattern did not appear.")
    parser.add_argument("--esp", default=DEFAULT_ESP, help="ESP tree to boot (default: build/firmware/esp)")
    parser.add_argument("--disk", action="append", default=[], help="extra raw disk image (copied), repeatable")
    parser.add_argument("--test-mode", choices=["exit", "reset-once", "start-board"],
                        help="make the demo loader end the run (written to EFI/demo/test-mode)")
    parser.add_argument("--file", action="append", default=[], metavar="PATH=TEXT",
                        help="add a file to the ESP copy (e.g. EFI/board/load-from-buffer=), repeatable")
    parser.add_argument("--copy", action="append", default=[], metavar="PATH=HOSTFILE",
                        help="put a copy of a host file on the ESP copy at PATH (e.g. "
                             "EFI/demo/os-a.efi=build/firmware/esp/EFI/tools/hii-export.efi), repeatable")
    parser.add_argument("--fetch", action="append", default=[], metavar="PATH=DEST",
                        help="after the run, copy a file or folder of the ESP copy to DEST "
                             "(e.g. EFI/hii-export=build/hii-export), repeatable")
    parser.add_argument("--esp-image", action="store_true",
                        help="boot the ESP from a FAT image of the copy (files the firmware writes are kept; "
                             "needed for --fetch of written files)")
    parser.add_argument("--wait", action="append", default=[],
                        help="regular expression to wait for before the keys are sent; repeatable, in order")
    parser.add_argument("--wait-debug", action="append", default=[], metavar="PATTERN",
                        help="regular expression to wait for on the debug console (the board's log) before the "
                             "keys are sent, after the --wait patterns; repeatable, in order")
    parser.add_argument("--keys", default="", help="comma-separated keys to send after the waits")
    parser.add_argument("--key-delay", type=float, default=0.3, help="seconds after each key (default 0.3)")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds to wait after the last key")
    parser.add_argument("--timeout", type=float, default=120.0, help="time limit of the whole run in seconds")
    parser.add_argument("--until-exit", action="store_true", help="wait for QEMU to end by itself")
    parser.add_argument("--size", default="100x31",
                        help="screen size for pyte, COLSxROWS (default 100x31, OVMF's console mode)")
    parser.add_argument("--screen", action="store_true", help="print the rebuilt text screen at the end")
    parser.add_argument("--screenshot", help="save a PNG of the frame buffer at the end")
    parser.add_argument("--serial-log", help="write the raw serial bytes to this file")
    parser.add_argument("--debug-log", help="write the debug console's lines (the board's log) to this file")
    parser.add_argument("--echo", action="store_true", help="echo the serial stream to stdout while running")
    parser.add_argument("--vars", help="OVMF variable store to start from (copied)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder and print its path")
    args = parser.parse_args(argv)

    columns, rows = (int(x) for x in args.size.lower().split("x"))
    status = None
    files = dict(f.split("=", 1) if "=" in f else (f, "") for f in args.file)
    for item in args.copy:
        path, _, host_file = item.partition("=")
        with open(host_file, "rb") as f:
            files[path] = f.read()
    run = QemuRun(esp=args.esp, disks=args.disk, test_mode=args.test_mode, files=files, timeout=args.timeout,
                  columns=columns, rows=rows, key_delay=args.key_delay, vars_file=args.vars, keep=args.keep,
                  esp_image=args.esp_image,
                  serial_echo=SerialToTerminal(sys.stdout.buffer) if args.echo else None)
    try:
        run.start()
        for pattern in args.wait:
            run.wait_for(pattern)
        for pattern in args.wait_debug:
            run.wait_for_debug(pattern)
        keys = [k.strip() for k in args.keys.split(",") if k.strip()]
        if keys:
            run.send_keys(*keys)
        if args.until_exit:
            status = run.wait_exit()
        else:
            time.sleep(args.settle)
        if args.screenshot and run.exit_status is None:
            run.screendump(args.screenshot)
    except QemuError as error:
        print(f"harness: {error}", file=sys.stderr)
        status = 124 if run.timed_out else 125
    finally:
        if run.process:
            run.close_machine()
        for item in args.fetch:
            path, _, destination = item.partition("=")
            try:
                run.fetch(path, destination)
            except OSError as error:
                print(f"harness: cannot fetch {path}: {error}", file=sys.stderr)
                status = status or 1
        run.close()
        if args.serial_log:
            with open(args.serial_log, "wb") as f:
                f.write(run.serial)
        if args.debug_log:
            with open(args.debug_log, "wb") as f:
                f.write(run.debug)
        if args.screen and run.screen:
            print("\n".join(run.screen_text()))
        if args.keep:
            print(f"harness: scratch folder {run.work_dir}", file=sys.stderr)
    if status is None:
        status = run.exit_status if run.exit_status is not None else 0
    print(f"harness: QEMU exit status {run.exit_status}, {len(run.serial)} serial bytes, {len(run.debug)} debug bytes, "
          f"{run.elapsed():.1f} s", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
