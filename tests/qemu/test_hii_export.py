"""The hii-export tool in OVMF: every package list of the running firmware (OVMF's, the board's and the
driver's, and those OVMF's setup application publishes while it runs) comes out as a file that is a
well-formed package list, and the committed OVMF fixtures still hold the form packages the firmware
publishes."""

import os
import re
import struct
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, DEFAULT_ESP, REPO, QemuRun  # noqa: E402

RUN_TIMEOUT = 120
EXPORTER = os.path.join(DEFAULT_ESP, "EFI", "tools", "hii-export.efi")
FIXTURES = os.path.join(REPO, "tests", "fixtures", "ovmf-hii")
FORMS, END = 0x02, 0xDF
FORM_SET_OP = 0x0E
DRIVER_STRINGS_LIST = uuid.UUID("356f7774-78f0-4614-a497-32ad150e3659")
# Form sets OVMF publishes only while its setup application runs.
SETUP_APP_FORM_SETS = {
    "9e0c30bc-3f06-4ba6-8288-09179b855dbe": "Front Page",
    "3ebfa8e6-511d-4b5b-a95f-fb38260f1c27": "Device Manager",
    "847bc3fe-b974-446d-9449-5ad5412e993b": "Boot Manager",
    "642237c7-35d4-472d-8365-12e0ccf27a22": "Boot Maintenance Manager",
}
# Form sets OVMF publishes without its setup application running.
OVMF_FORM_SETS = {
    "5daf50a5-ea81-4de2-8f9b-cabda9cf5c14": "Secure Boot Configuration",
    "2a46715f-3581-4a55-8e73-2b769aaa30c5": "RAM Disk Configuration",
    "b0eae4f8-9a04-4c6d-a748-793daa0f65df": "Tls Auth Configuration",
    "7235c51c-0c80-4cab-87ac-3b084a6304b1": "OVMF Platform Configuration",
    "4b47d616-a8d6-4552-9d44-ccad2e0f4cf9": "iSCSI Configuration",
    "cfb3b000-0b63-444b-b1d1-12d5d95dc4fc": "Driver Health Manager",
    "fe561596-e6bf-41a6-8376-c72b719874d0": "File Explorer",
}


def parse_package_list(data):
    """(list GUID, [(type, package bytes)], [form set GUIDs]); AssertionError when malformed."""
    assert len(data) >= 20, "shorter than a package list header"
    guid = uuid.UUID(bytes_le=data[:16])
    (length,) = struct.unpack_from("<I", data, 16)
    assert length == len(data), f"header length {length}, file size {len(data)}"
    packages, form_sets, offset = [], [], 20
    while True:
        assert offset + 4 <= len(data), "no END package"
        (word,) = struct.unpack_from("<I", data, offset)
        size, kind = word & 0xFFFFFF, word >> 24
        assert 4 <= size <= len(data) - offset, f"package at {offset} of {size} bytes does not fit"
        packages.append((kind, data[offset:offset + size]))
        if kind == FORMS:
            form_sets += form_set_guids(data[offset + 4:offset + size])
        offset += size
        if kind == END:
            assert offset == len(data), "bytes after the END package"
            return guid, packages, form_sets


def form_set_guids(ifr):
    guids, at = [], 0
    while at < len(ifr):
        assert at + 2 <= len(ifr), "opcode header past the package"
        opcode, length = ifr[at], ifr[at + 1] & 0x7F
        assert 2 <= length <= len(ifr) - at, f"opcode 0x{opcode:02x} of length {length} at {at}"
        if opcode == FORM_SET_OP:
            guids.append(str(uuid.UUID(bytes_le=ifr[at + 2:at + 18])))
        at += length
    return guids


class HiiExportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The tool runs where the driver boots the first demo OS, when every driver (the board's, ours,
        # OVMF's) has published its lists.
        with open(EXPORTER, "rb") as f:
            exporter = f.read()
        run = QemuRun(timeout=RUN_TIMEOUT, test_mode="exit", esp_image=True,
                      files={"EFI/demo/os-a.efi": exporter})
        try:
            run.start()
            cls.status = run.wait_exit()
            run.close_machine()
            cls.serial = run.text()
            folder = run.esp_path("EFI/hii-export")
            cls.files = {}
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                with open(os.path.join(folder, name), "rb") as f:
                    cls.files[name] = f.read()
        finally:
            run.close()

    def test_every_list_is_exported_as_a_well_formed_package_list(self):
        self.assertEqual(self.status, DEBUG_EXIT_SUCCESS, self.serial[-2000:])
        summary = re.search(r"hii-export: (\d+) package lists \((\d+) with forms, (\d+) from the setup application\) "
                            r"written to .*, (\d+) failed", self.serial)
        self.assertIsNotNone(summary, self.serial[-2000:])
        lists, with_forms, from_app, failed = (int(x) for x in summary.groups())
        self.assertEqual(failed, 0)
        self.assertGreaterEqual(from_app, len(SETUP_APP_FORM_SETS))
        exported = {name: data for name, data in self.files.items() if name.endswith(".hpk")}
        self.assertEqual(len(exported), lists)
        index = self.files["index.txt"].decode()

        list_guids, form_sets, forms_files = set(), set(), 0
        for name, data in exported.items():
            with self.subTest(file=name):
                guid, packages, sets = parse_package_list(data)
                list_guids.add(guid)
                form_sets.update(sets)
                number = name.split("-")[0].split(".")[0]
                # Lists with forms are named after their first form set, the others by number only.
                self.assertEqual(name, f"{number}-{sets[0]}.hpk" if sets else f"{number}.hpk")
                self.assertRegex(index, rf"(?m)^{number} {re.escape(name)} list {guid} bytes {len(data)} ")
                forms_files += any(kind == FORMS for kind, _ in packages)
        self.assertEqual(forms_files, with_forms)
        self.assertIn(DRIVER_STRINGS_LIST, list_guids, "the driver's own string package list")
        for guid, title in {**OVMF_FORM_SETS, **SETUP_APP_FORM_SETS}.items():
            self.assertIn(guid, form_sets)
            self.assertIn(f'formset {guid} "{title}"', index)
        # The setup application's lists come last, marked as removed by it.
        for guid in SETUP_APP_FORM_SETS:
            self.assertRegex(index, rf"(?m)^\d+ \d+-{guid}\.hpk list .* removed-by-setup-application$")

    def test_fixtures_hold_the_form_packages_the_firmware_publishes(self):
        # The setup application publishes some form sets more than once as it updates them: a fixture
        # holds one of the versions.
        exported_forms = {}
        for name, data in self.files.items():
            if name.endswith(".hpk"):
                _, packages, sets = parse_package_list(data)
                if sets:
                    exported_forms.setdefault(sets[0], []).append([p for kind, p in packages if kind == FORMS])
        fixtures = [name for name in sorted(os.listdir(FIXTURES)) if name.endswith(".hpk")]
        self.assertGreaterEqual(len(fixtures), len(OVMF_FORM_SETS) + len(SETUP_APP_FORM_SETS))
        for name in fixtures:
            with self.subTest(fixture=name):
                with open(os.path.join(FIXTURES, name), "rb") as f:
                    _, packages, sets = parse_package_list(f.read())
                self.assertTrue(sets, "a fixture holds forms")
                self.assertIn(sets[0], exported_forms)
                self.assertIn([p for kind, p in packages if kind == FORMS], exported_forms[sets[0]])


if __name__ == "__main__":
    unittest.main()
