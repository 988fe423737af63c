"""The driver's boot options inside real firmware (QEMU + OVMF): it rebuilds BootOrder from
OVMF's and the board's Boot#### options, starts an option holding only a short-form hard-drive
node on a second GPT disk, and one holding only a USB class node on a USB stick.

The board reads EFI/board/test-boot on the ESP (see test_bootflow.py); the words used here:
"short-form=GUID,N" (an option first in BootOrder: a GPT hard-drive node for partition N with
that unique GUID, then \\EFI\\demo\\os-b.efi), "usb-class" (an option first in BootOrder: a USB
class node for vendor 0xFFFF, class 0x08), "order-mess" (a hidden option first in BootOrder, a
number without a variable, an active and an inactive option outside BootOrder). The demo
loader prints BootOrder and every option in it as it finds them.
Run with scripts/run-qemu-tests.sh test_bootopts.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid
import zlib

# dosfstools puts mkfs.fat in /usr/sbin, which is not on every user's PATH.
MKFS_FAT = shutil.which("mkfs.fat") or next(
    (p for p in ("/usr/sbin/mkfs.fat", "/sbin/mkfs.fat") if os.path.exists(p)), "mkfs.fat")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, DEFAULT_ESP, QemuRun  # noqa: E402

BOOT_TIMEOUT = 90
SECTOR = 512
ESP_TYPE = uuid.UUID("c12a7328-f81f-11d2-ba4b-00a0c93ec93b")
DEMO_LOADER = os.path.join(DEFAULT_ESP, "EFI", "demo", "os-b.efi")


def fat_image(path, size_mib, files):
    """A FAT file system image holding files {path on the volume: host file}."""
    subprocess.run([MKFS_FAT, "-C", path, str(size_mib * 1024)], check=True, capture_output=True)
    for target, source in files.items():
        parts = target.strip("/").split("/")
        for depth in range(1, len(parts)):
            subprocess.run(["mmd", "-D", "s", "-i", path, "::/" + "/".join(parts[:depth])], capture_output=True)
        subprocess.run(["mcopy", "-o", "-i", path, source, "::/" + "/".join(parts)], check=True, capture_output=True)


def gpt_disk(path, partition, partition_guid, first_lba=2048):
    """A raw disk: protective MBR, primary and backup GPT, one EFI system partition at
    first_lba holding the bytes of the file `partition`."""
    with open(partition, "rb") as f:
        data = f.read()
    sectors = (len(data) + SECTOR - 1) // SECTOR
    last_lba = first_lba + sectors - 1
    total = last_lba + 1 + 2048
    entries_count, entry_size = 128, 128
    entry = struct.pack("<16s16sQQQ72s", ESP_TYPE.bytes_le, partition_guid.bytes_le, first_lba, last_lba, 0,
                        "second disk".encode("utf-16-le"))
    entries = entry + bytes(entry_size * (entries_count - 1))
    entries_crc = zlib.crc32(entries)
    disk_guid = uuid.uuid4()

    def header(current, backup, entries_lba):
        fields = [b"EFI PART", 0x00010000, 92, 0, 0, current, backup, 34, total - 34, disk_guid.bytes_le,
                  entries_lba, entries_count, entry_size, entries_crc]
        raw = struct.pack("<8sIIIIQQQQ16sQIII", *fields)
        fields[3] = zlib.crc32(raw)
        return struct.pack("<8sIIIIQQQQ16sQIII", *fields).ljust(SECTOR, b"\0")

    mbr = bytearray(SECTOR)
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\x00\x02\x00", 0xEE, b"\xff\xff\xff", 1, min(total - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.truncate(total * SECTOR)
        f.write(mbr)
        f.write(header(1, total - 1, 2))
        f.write(entries)
        f.seek(first_lba * SECTOR)
        f.write(data)
        f.seek((total - 33) * SECTOR)
        f.write(entries)
        f.write(header(total - 1, 1, total - 33))


def loader_line(text):
    match = re.search(r"demo-loader: (\S+) started, load options (.*), BootCurrent (\S+), run 1", text)
    if not match:
        raise AssertionError(f"no demo loader started in:\n{text}")
    return match.groups()


def loader_boot_order(text):
    """(BootOrder numbers, {number: (attributes, description)}) as the demo loader printed them."""
    order = re.search(r"demo-loader: BootOrder((?: [0-9A-F]{4})*)\n", text)
    if not order:
        raise AssertionError(f"the loader printed no BootOrder in:\n{text}")
    options = {m.group(1): (int(m.group(2), 16), m.group(3))
               for m in re.finditer(r'demo-loader: Boot([0-9A-F]{4}) attributes 0x([0-9a-f]+) "(.*)"\n', text)}
    return order.group(1).split(), options


def board_number(text, description):
    match = re.search(rf'board: (?:test: )?Boot([0-9A-F]{{4}}) "{description}" ', text)
    if not match:
        raise AssertionError(f"the board made no {description} option in:\n{text}")
    return match.group(1)


class BootOptionsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="bootopts-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def machine(self, test_boot, disks=(), extra_args=(), remove=(), esp_bootindex=None):
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode="exit", files={"EFI/board/test-boot": test_boot},
                      disks=disks, extra_args=extra_args, esp_bootindex=esp_bootindex)
        self.addCleanup(run.close)
        for path in remove:
            os.remove(os.path.join(run.esp_dir, path))
        return run.start()

    def second_disk(self, partition_guid, loader_path="EFI/demo/os-b.efi"):
        """A GPT disk whose FAT partition 1 holds the demo loader (and its test-mode file: the
        loader reads it from its own volume)."""
        test_mode = os.path.join(self.scratch, "test-mode")
        with open(test_mode, "w") as f:
            f.write("exit")
        fat = os.path.join(self.scratch, "part.img")
        fat_image(fat, 16, {loader_path: DEMO_LOADER, "EFI/demo/test-mode": test_mode})
        disk = os.path.join(self.scratch, "disk.img")
        gpt_disk(disk, fat, partition_guid)
        return disk

    def finish(self, run):
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertNotIn("board: RunPostHandshake returned", text)
        self.assertNotIn("board: booting BootOrder itself", text)
        return text

    def test_b_short_form_hard_drive_option_boots_from_the_second_disk(self):
        partition_guid = uuid.uuid4()
        disk = self.second_disk(partition_guid)
        # Without os-b.efi on the ESP the loader can only come from the second disk.
        run = self.machine(f"wait=0 short-form={partition_guid},1", disks=[disk],
                           remove=[os.path.join("EFI", "demo", "os-b.efi")])
        text = self.finish(run)
        number = board_number(text, "Second disk")
        name, options, current = loader_line(text)
        self.assertEqual((name, options, current),
                         (r"\EFI\demo\os-b.efi", '"short-form second disk"', f"Boot{number}"), text)
        order, _ = loader_boot_order(text)
        self.assertEqual(order[0], number, text)

    def test_b_short_form_option_for_another_partition_number_is_passed_over(self):
        # The same unique GUID with the wrong partition number matches nothing: the option
        # fails and the next one in BootOrder (Demo OS A on the ESP) starts.
        partition_guid = uuid.uuid4()
        disk = self.second_disk(partition_guid)
        run = self.machine(f"wait=0 short-form={partition_guid},2", disks=[disk],
                           remove=[os.path.join("EFI", "demo", "os-b.efi")])
        text = self.finish(run)
        number = board_number(text, "Demo OS A")
        self.assertEqual(loader_line(text), (r"\EFI\demo\os-a.efi", '"demo-os-a quiet"', f"Boot{number}"), text)

    def test_c_usb_class_option_boots_the_sticks_removable_media_loader(self):
        stick = self.second_disk(uuid.uuid4(), loader_path="EFI/BOOT/BOOTX64.EFI")
        usb = ["-device", "qemu-xhci,id=xhci", "-drive", f"if=none,id=stick,format=raw,file={stick}",
               "-device", "usb-storage,bus=xhci.0,drive=stick,bootindex=1"]
        # The ESP's own BOOTX64.EFI is the board: the loader's line can only come from the stick.
        cases = [("stick attached", usb, "USB stick", r"\EFI\BOOT\BOOTX64.EFI", '"usb-class stick"'),
                 ("no stick: the next option starts", [], "Demo OS A", r"\EFI\demo\os-a.efi", '"demo-os-a quiet"')]
        for name, extra, booted, path, options in cases:
            with self.subTest(name):
                # OVMF would boot the stick itself before the ESP: the ESP gets boot index 0.
                run = self.machine("wait=0 usb-class", extra_args=extra, esp_bootindex=0)
                text = self.finish(run)
                self.assertNotIn("board: already running", text)
                self.assertEqual(loader_line(text), (path, options, f"Boot{board_number(text, booted)}"), text)

    def test_a_boot_order_rebuilt_from_firmware_and_board_options(self):
        run = self.machine("wait=0 order-mess")
        text = self.finish(run)
        order, options = loader_boot_order(text)
        self.assertEqual(sorted(order), sorted(options), "every BootOrder entry names an existing option")
        self.assertEqual(len(set(order)), len(order), order)
        descriptions = [options[n][1] for n in order]
        # The board's demo options are there, and the first of them booted with its
        # optional data as load options.
        demo_a, demo_b = board_number(text, "Demo OS A"), board_number(text, "Demo OS B")
        self.assertIn(demo_a, order)
        self.assertIn(demo_b, order)
        self.assertEqual(loader_line(text), (r"\EFI\demo\os-a.efi", '"demo-os-a quiet"', f"Boot{demo_a}"), text)
        # The options that would start the board itself stay removed.
        # (Their numbers are free again: the board's test options may reuse them.)
        removed = re.findall(r'board: Boot[0-9A-F]{4} "(.*)" starts the board: removed', text)
        self.assertTrue(removed, text)
        for description in removed:
            self.assertNotIn(description, descriptions)
        # OVMF's own options were kept.
        self.assertIn("EFI Internal Shell", descriptions)
        self.assertIn("UiApp", descriptions)
        # The mess: the number without a variable is gone, the active orphan was taken in, the
        # inactive one is neither in BootOrder nor kept, the hidden one sank to the end.
        self.assertNotIn("0F00", order)
        orphan = board_number(text, "Orphan active")
        inactive = board_number(text, "Orphan inactive")
        hidden = board_number(text, "Hidden option")
        self.assertIn(orphan, order)
        self.assertNotIn(inactive, order)
        # The hidden option no longer comes first: it sank below the next visible one.
        self.assertTrue(options[hidden][0] & 0x8)
        self.assertFalse(options[order[0]][0] & 0x8, descriptions)
        self.assertGreater(order.index(hidden), order.index(demo_a))
        self.assertLess(order.index(demo_a), order.index(orphan))
        self.assertNotIn("Orphan inactive", "\n".join(descriptions))
        # Afterwards every Boot#### variable is named in BootOrder: the inactive orphan's
        # variable was deleted with its record.
        variables = re.search(r"demo-loader: Boot#### variables((?: [0-9A-F]{4})*)\n", text)
        self.assertIsNotNone(variables, text)
        self.assertEqual(sorted(variables.group(1).split()), sorted(order), text)


if __name__ == "__main__":
    unittest.main()
