#!/usr/bin/env python3
"""Sizes of a PE32+ firmware image: each section (virtual size, bytes in the file), the code-and-data
total (every section but the resources and the relocations), and the HII package list in the
resources: its string packages per language and its other packages.

    scripts/image-sizes.py build/firmware/dxe/setup-browser.efi [--markdown]
    scripts/image-sizes.py IMAGE --quiet --max-code-data-kib 200 --max-strings-kib 24

With budgets it fails (exit status 1, naming what is over) when the code and data or any one
language's strings are larger (with --warn it only names them); the firmware build checks the driver
image this way after each link.
"""

import struct
import sys

HII_STRINGS = 0x04


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def sections(data):
    if data[:2] != b"MZ":
        raise ValueError("not a PE image (no MZ header)")
    pe = u32(data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    count = u16(data, pe + 6)
    optional = u16(data, pe + 20)
    table = pe + 24 + optional
    out = []
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
        virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
        out.append({"name": name, "vsize": virtual_size, "rva": address, "raw": raw_size, "offset": raw_at})
    return out


def resource_leaves(data, rsrc):
    """(rva, size) of every data entry in the resource tree."""
    base = rsrc["offset"]
    leaves = []

    def walk(directory, depth):
        if depth > 3 or directory + 16 > len(data):
            return
        entries = u16(data, directory + 12) + u16(data, directory + 14)
        for i in range(entries):
            target = u32(data, directory + 16 + 8 * i + 4)
            if target & 0x80000000:
                walk(base + (target & 0x7FFFFFFF), depth + 1)
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                leaves.append((rva, size))

    walk(base, 0)
    return leaves


def string_packages(data, rsrc, leaves):
    """[(language, bytes)] of the string packages, and the bytes of the other packages."""
    strings, other = [], 0
    for rva, size in leaves:
        at = rsrc["offset"] + rva - rsrc["rva"]
        end = min(at + size, len(data))
        pos = at + 20  # package list header: GUID and length
        while pos + 4 <= end:
            header = u32(data, pos)
            length, kind = header & 0xFFFFFF, header >> 24
            if length < 4 or pos + length > end:
                break
            if kind == HII_STRINGS:
                # Header: 4, HdrSize 4, StringInfoOffset 4, LanguageWindow 32, LanguageName 2, Language.
                language = data[pos + 46:pos + length].split(b"\0", 1)[0].decode("ascii", "replace")
                strings.append((language, length))
            else:
                other += length
            pos += length
    return strings, other


def report(path, markdown=False):
    data = open(path, "rb").read()
    table = sections(data)
    rows = []
    code_and_data = 0
    for s in table:
        rows.append((s["name"], s["vsize"], s["raw"]))
        if s["name"] not in (".rsrc", ".reloc"):
            code_and_data += max(s["vsize"], s["raw"])
    rsrc = next((s for s in table if s["name"] == ".rsrc"), None)
    strings, other = string_packages(data, rsrc, resource_leaves(data, rsrc)) if rsrc else ([], 0)
    kib = lambda n: f"{n / 1024:.1f} KiB"
    if markdown:
        print(f"| {path.split('/')[-1]} | bytes | |\n|---|---:|---:|")
        for name, vsize, raw in rows:
            print(f"| section {name} | {max(vsize, raw)} | {kib(max(vsize, raw))} |")
        print(f"| code and data | {code_and_data} | {kib(code_and_data)} |")
        for language, size in strings:
            print(f"| strings {language} | {size} | {kib(size)} |")
        print(f"| other HII packages | {other} | {kib(other)} |")
        print(f"| file | {len(data)} | {kib(len(data))} |")
        return code_and_data, strings
    print(f"{path}: {len(data)} bytes")
    print(f"  {'section':10} {'in memory':>10} {'in file':>10}")
    for name, vsize, raw in rows:
        print(f"  {name:10} {vsize:10} {raw:10}")
    print(f"  code and data (all but .rsrc and .reloc): {code_and_data} ({kib(code_and_data)})")
    for language, size in strings:
        print(f"  strings {language:8} {size:8} ({kib(size)})")
    print(f"  other HII packages in the resource: {other}")
    return code_and_data, strings


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("images", nargs="+")
    parser.add_argument("--markdown", action="store_true", help="print a table for the README")
    parser.add_argument("--quiet", action="store_true", help="print only budget failures")
    parser.add_argument("--max-code-data-kib", type=float, help="budget for code and data")
    parser.add_argument("--max-strings-kib", type=float, help="budget for each language's strings")
    parser.add_argument("--warn", action="store_true", help="report what is over budget without failing")
    args = parser.parse_args(argv[1:])
    over = []
    for path in args.images:
        if args.quiet:
            data = open(path, "rb").read()
            table = sections(data)
            code_and_data = sum(max(s["vsize"], s["raw"]) for s in table if s["name"] not in (".rsrc", ".reloc"))
            rsrc = next((s for s in table if s["name"] == ".rsrc"), None)
            strings = string_packages(data, rsrc, resource_leaves(data, rsrc))[0] if rsrc else []
        else:
            code_and_data, strings = report(path, args.markdown)
        if args.max_code_data_kib is not None and code_and_data > args.max_code_data_kib * 1024:
            over.append(f"{path}: code and data {code_and_data} bytes, over {args.max_code_data_kib:g} KiB")
        for language, size in strings:
            if args.max_strings_kib is not None and size > args.max_strings_kib * 1024:
                over.append(f"{path}: strings {language} {size} bytes, over {args.max_strings_kib:g} KiB")
    for line in over:
        print(f"image-sizes: {'warning: ' if args.warn else ''}{line}", file=sys.stderr)
    return 1 if over and not args.warn else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
