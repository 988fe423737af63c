"""The conformance program in real firmware (QEMU + OVMF).

The firmware build leaves build/firmware/conformance/, an ESP tree whose
removable-media loader is the conformance application
(tests/conformance/ConformanceApp.cpp). It writes its answers to COM1 between
"conformance| begin" and "conformance| end" and ends QEMU. Every answer must
equal tests/conformance/Expected.txt, the same table the host platform's
conformance test checks. Run with scripts/run-qemu-tests.sh test_conformance.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, REPO, QemuRun  # noqa: E402

ESP = os.path.join(REPO, "build", "firmware", "conformance")
EXPECTED = os.path.join(REPO, "tests", "conformance", "Expected.txt")
PREFIX = "conformance| "


def expected_lines():
    with open(EXPECTED, encoding="ascii") as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def firmware_answers(timeout=180):
    """The answer lines of one run of the program in OVMF, and QEMU's exit status."""
    with QemuRun(esp=ESP, timeout=timeout) as run:
        status = run.wait_exit()
        text = run.text()
    lines = [line[len(PREFIX):] for line in text.split("\n") if line.startswith(PREFIX)]
    if lines[:1] != ["begin"] or lines[-1:] != ["end"]:
        raise AssertionError("incomplete conformance output:\n" + text[-3000:])
    return lines[1:-1], status


class ConformanceTest(unittest.TestCase):
    def test_firmware_answers_match_the_table(self):
        answers, status = firmware_answers()
        self.assertEqual(status, DEBUG_EXIT_SUCCESS)
        self.assertEqual(answers, expected_lines())


if __name__ == "__main__":
    if sys.argv[1:] == ["--print"]:
        # Prints OVMF's answers (to review a change of the table).
        print("\n".join(firmware_answers()[0]))
    else:
        unittest.main()
