"""Decoding of terminal key sequences for `make run` (no QEMU needed)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console import decode, flush_pending  # noqa: E402
from harness import SerialToTerminal, key_to_qcodes  # noqa: E402


class TerminalKeyDecodingTest(unittest.TestCase):
    def test_sequences_of_common_terminals(self):
        cases = [
            ("\x1b[A", [["up"]]), ("\x1bOB", [["down"]]), ("\x1b[1;5C", [["ctrl", "right"]]),
            ("\x1b[H", [["home"]]), ("\x1b[1~", [["home"]]), ("\x1bOF", [["end"]]), ("\x1b[4~", [["end"]]),
            ("\x1b[5~\x1b[6~", [["pgup"], ["pgdn"]]), ("\x1b[2~", [["insert"]]), ("\x1b[3~", [["delete"]]),
            ("\x1bOP", [["f1"]]), ("\x1b[[E", [["f5"]]), ("\x1b[15~", [["f5"]]), ("\x1b[21~", [["f10"]]),
            ("\x1b[23~", [["f11"]]), ("\x1b[24~", [["f12"]]), ("\x1b[24;2~", [["shift", "f12"]]),
            ("\x1b[1;3P", [["alt", "f1"]]), ("\x1b[15;5~", [["ctrl", "f5"]]),
            ("\x1b[1;6D", [["ctrl", "shift", "left"]]), ("\x1b\x1b[A", [["alt", "up"]]),
            ("\t", [["tab"]]), ("\x1b[Z", [["shift", "tab"]]), ("\r", [["ret"]]), ("\x7f", [["backspace"]]),
            ("a", [["a"]]), ("A", [["shift", "a"]]), ("+", [["shift", "equal"]]), ("-", [["minus"]]),
            (" ", [["spc"]]), ("\x01", [["ctrl", "a"]]), ("\x1bx", [["alt", "x"]]), ("\x1bX", [["alt", "shift", "x"]]),
        ]
        for text, keys in cases:
            with self.subTest(text=repr(text)):
                self.assertEqual(decode(text), (keys, ""))

    def test_unfinished_sequences_wait_for_more_input(self):
        for text in ("\x1b", "\x1b[", "\x1b[1;", "\x1b[24", "\x1bO", "\x1b\x1b"):
            with self.subTest(text=repr(text)):
                self.assertEqual(decode("q" + text), ([["q"]], text))
        self.assertEqual(decode("\x1b[2" + "4~"), ([["f12"]], ""))

    def test_escape_alone_after_the_wait(self):
        self.assertEqual(flush_pending("\x1b"), [["esc"]])
        self.assertEqual(flush_pending("\x1b\x1b"), [["alt", "esc"]])
        self.assertEqual(flush_pending("\x1b["), [["alt", "bracket_left"]])


class HarnessKeyNamesTest(unittest.TestCase):
    def test_key_names_become_qcode_chords(self):
        cases = [("f12", ["f12"]), ("enter", ["ret"]), ("shift-tab", ["shift", "tab"]),
                 ("ctrl-alt-delete", ["ctrl", "alt", "delete"]), ("A", ["shift", "a"]), ("x", ["x"]),
                 ("-", ["minus"]), ("ctrl--", ["ctrl", "minus"]), ("pagedown", ["pgdn"]), ("Esc", ["esc"])]
        for name, codes in cases:
            with self.subTest(name=name):
                self.assertEqual(key_to_qcodes(name), codes)


class SerialTranslationTest(unittest.TestCase):
    def test_code_page_437_and_mode_sequences(self):
        import io

        sink = io.BytesIO()
        out = SerialToTerminal(sink)
        # A mode sequence split across two chunks is still dropped; box characters become UTF-8.
        out.write(b"\x1b[=")
        out.write(b"3h\xc9\xcd\xbb\x1b[1;1H")
        self.assertEqual(sink.getvalue().decode("utf-8"), "\u2554\u2550\u2557\x1b[1;1H")


if __name__ == "__main__":
    unittest.main()
