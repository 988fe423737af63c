"""The driver's entry inside real firmware (QEMU + OVMF).

In a test run the board prints what the driver's entry left behind
("board: entry check: ..." lines, platform/board/app/BoardDiagnostics.cpp):
the form browsers before and after, where the remaining one lies, the HII
package list the firmware's image loader published from the driver's PE
resource, the list the driver registered from it and its strings.
Run with scripts/run-qemu-tests.sh test_entry.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, REPO, QemuRun  # noqa: E402

STRINGS_SOURCE = os.path.join(REPO, "dxe", "strings", "DriverStrings.str")
BOOT_TIMEOUT = 90
ENGLISH_TITLE = "Quenby Setup Utility"
CHECK = "board: entry check: "

_ESCAPES = {'"': '"', "\\": "\\", "n": "\n", "r": "\r", "t": "\t"}


def _unquote(quoted):
    """The text of a quoted string-source text (escapes \\" \\\\ \\n \\r \\t \\uXXXX)."""
    out, i = [], 1
    while quoted[i] != '"':
        if quoted[i] == "\\":
            if quoted[i + 1] == "u":
                out.append(chr(int(quoted[i + 2:i + 6], 16)))
                i += 6
            else:
                out.append(_ESCAPES[quoted[i + 1]])
                i += 2
        else:
            out.append(quoted[i])
            i += 1
    return "".join(out)


def string_source():
    """(package GUID, languages, {token: {language or "*": text}}) of the driver's string source."""
    guid, languages, texts, token = None, [], {}, None
    with open(STRINGS_SOURCE, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "package-guid":
                guid = words[1].lower()
            elif words[0] == "languages":
                languages = words[1:]
            elif words[0] == "string":
                token = int(words[1], 0)
                texts[token] = {}
            elif token is not None and line[0].isspace() and len(words) > 1 and words[1].startswith('"'):
                texts[token][words[0]] = _unquote(line.strip()[len(words[0]):].strip())
    return guid, languages, texts


def as_printed(text):
    """The text as the board prints it: characters outside printable ASCII as \\uXXXX."""
    return "".join(c if 0x20 <= ord(c) < 0x7F else f"\\u{ord(c):04X}" for c in text)


class DriverEntryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One boot serves every check: the lines are printed once, right after the entry.
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode="exit")
        try:
            run.start()
            cls.exit_status = run.wait_exit()
        finally:
            run.close()
        cls.text = run.debug_text()
        cls.package_guid, cls.languages, cls.texts = string_source()

    def check(self, pattern):
        match = re.search(re.escape(CHECK) + pattern, self.text)
        self.assertIsNotNone(match, f"/{pattern}/ not in the debug log:\n{self.text}")
        return match

    def test_run_reaches_the_loader(self):
        self.assertEqual(self.exit_status, DEBUG_EXIT_SUCCESS, self.text)
        self.assertIn("board: driver started: Success", self.text)

    def test_system_table_stays_sound(self):
        # The console watch may move ConsoleInHandle to the text input it found: the handle
        # must still carry the table's ConIn, and the table's checksum must follow.
        self.check(r"system table ConsoleInHandle \w+, carries ConIn, checksum right\n")

    def test_only_the_drivers_form_browser_remains(self):
        # OVMF installs its own browser before the board runs; after the entry it is gone and
        # the single remaining EFI_FORM_BROWSER2_PROTOCOL lies in the driver's image, on the
        # handle that also carries PostScreenProtocol.
        self.check(r"driver image at [0-9A-Fa-f]+, \d+ bytes")
        counts = self.check(r"form browsers before the driver (\d+), after (\d+)")
        self.assertGreaterEqual(int(counts.group(1)), 1, "OVMF's own form browser was not there to be removed")
        self.assertEqual(counts.group(2), "1")
        self.check(r"the firmware's form browser is gone\n")
        self.check(r"form browsers inside the driver image 1 of 1\n")
        self.check(r"LocateProtocol form browser: Success, inside the driver image\n")
        self.check(r"PostScreenProtocol handles 1, the driver's form browser on one of them: yes\n")

    def test_post_screen_protocol_found_by_guid(self):
        entry = self.text.index("board: driver started: Success")
        found = self.text.index("board: PostScreenProtocol found: calling RunPostHandshake")
        self.assertLess(entry, found)

    def test_own_package_list_published_from_the_image_and_registered(self):
        self.assertIsNotNone(self.package_guid)
        # The image loader published the PE resource: the interface points into the image.
        published = self.check(r"HII package list ([0-9a-f-]{36}) of (\d+) bytes on the driver's image handle, "
                               r"(\w+) the driver image\n")
        self.assertEqual(published.group(1), self.package_guid)
        self.assertGreater(int(published.group(2)), 20)
        self.assertEqual(published.group(3), "inside")
        # The driver registered it once; the database holds the same bytes.
        registered = self.check(r"HII database: (\d+) of \d+ string package lists are ([0-9a-f-]{36}), "
                                r"exported (.*) the published list\n")
        self.assertEqual(registered.group(1), "1")
        self.assertEqual(registered.group(2), self.package_guid)
        self.assertEqual(registered.group(3), "byte for byte equal to")
        self.check(re.escape("driver string languages " + ";".join(self.languages)) + r"\n")

    def test_setup_title_in_english_and_french(self):
        titles = self.texts[4]
        self.assertEqual(titles["en-US"], ENGLISH_TITLE)
        french = titles.get("fr-FR", titles.get("*"))
        self.assertNotEqual(french, ENGLISH_TITLE)
        self.check(re.escape(f'driver string 4 en-US "{ENGLISH_TITLE}"') + r"\n")
        self.check(re.escape(f'driver string 4 fr-FR "{as_printed(french)}"') + r"\n")


if __name__ == "__main__":
    unittest.main()
