#!/usr/bin/python3
"""Runs the shipped sio-early-init.te, instruction by instruction, in Unicorn.

The TE image is placed in read-only, non-writable memory at an address other
than its link base (as it would lie in flash), relocated with its own base
relocations, and entered in 32-bit protected mode with flat segments, the way
the PEI core calls a PEIM: cdecl, FileHandle and PeiServices on the stack.
IN and OUT go to a model of the Super I/O chip. The test checks the exact
sequence of port accesses, the chip state it leaves, the return value, and
that the module touched no memory but its constant data and a few bytes of
stack.

usage: test_sio_early_init.py IMAGE.te
Fails when IMAGE.te does not exist (the ctest builds it first).
"""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from superio_model import SuperIo  # noqa: E402

TE_PATH = None


# ---- The register script as the board needs it -------------------------------

def cfg(register, value):
    """Configuration register <- value: select on 0x2E, write on 0x2F."""
    return [(0x2E, 0x00, register), (0x2F, 0x00, value)]


def cfg_keep(register, mask):
    """Configuration register <- current & mask."""
    return [(0x2E, 0x00, register), (0x2F, mask, 0x00)]


def ec(register, value):
    return [(0x0A35, 0x00, register), (0x0A36, 0x00, value)]


SCRIPT = (
    [(0x2E, 0x00, 0x87), (0x2E, 0x00, 0x01), (0x2E, 0x00, 0x55), (0x2E, 0x00, 0x55)]
    + cfg(0x07, 0x07)
    + cfg(0x25, 0x00) + cfg(0x26, 0xF6) + cfg(0x27, 0x00) + cfg(0x28, 0x00) + cfg(0x29, 0x00) + cfg(0x2A, 0x00)
    + cfg_keep(0x2B, 0x08) + cfg(0x2C, 0x01)
    + cfg(0x07, 0x07)
    + cfg(0x30, 0x01) + cfg(0x61, 0x50) + cfg(0x60, 0x0A) + cfg(0x63, 0x00) + cfg(0x62, 0x0A) + cfg(0xC1, 0x04)
    + cfg(0xC9, 0x04)
    + [(0x0A01, 0x00, 0x04)]
    + cfg(0xCF, 0x10)
    + cfg(0x07, 0x04)
    + cfg(0x60, 0x0A) + cfg(0x61, 0x30) + cfg(0x30, 0x01) + cfg(0xF4, 0x60) + cfg(0xFA, 0x00)
    + ec(0x00, 0x19) + ec(0x13, 0x70) + ec(0x14, 0xC0) + ec(0x50, 0xFF) + ec(0x51, 0x07) + ec(0x17, 0x81)
    + ec(0x70, 0x81) + ec(0x71, 0x2E) + ec(0x72, 0x5A) + ec(0x73, 0x4D) + ec(0x74, 0x20) + ec(0x75, 0x03)
    + ec(0xB0, 0x29) + ec(0xB1, 0x7F) + ec(0xB2, 0x22) + ec(0xB4, 0x2B) + ec(0xB5, 0x7F) + ec(0xB6, 0x22)
    + cfg_keep(0x23, 0xFE)
    + cfg(0x07, 0x05)
    + cfg(0x60, 0x00) + cfg(0x61, 0x60) + cfg(0x62, 0x00) + cfg(0x63, 0x64) + cfg(0x70, 0x01) + cfg(0x30, 0x01)
    + cfg(0x02, 0x02)
)
assert len(SCRIPT) == 107

TAIL = [(0x2E, 0x87), (0x2E, 0x01), (0x2E, 0x55), (0x2E, 0x55),
        (0x2E, 0x07), (0x2F, 0x0A), (0x2E, 0x30), (0x2F, 0x00), (0x2E, 0x60), (0x2F, 0x00),
        (0x2E, 0x61), (0x2F, 0x00), (0x2E, 0x70), (0x2F, 0x00), (0x2E, 0x02), (0x2F, 0x02)]

EC_REGISTERS = {0x00: 0x19, 0x13: 0x70, 0x14: 0xC0, 0x50: 0xFF, 0x51: 0x07, 0x17: 0x81, 0x70: 0x81, 0x71: 0x2E,
                0x72: 0x5A, 0x73: 0x4D, 0x74: 0x20, 0x75: 0x03, 0xB0: 0x29, 0xB1: 0x7F, 0xB2: 0x22, 0xB4: 0x2B,
                0xB5: 0x7F, 0xB6: 0x22}


# ---- The TE image ---------------------------------------------------------------

TE_HEADER = struct.Struct("<HHBBHIIQIIII")  # 40 bytes
SECTION = struct.Struct("<8sIIIIIIHHI")  # 40 bytes
SCN_MEM_WRITE = 0x80000000


class TeImage:
    def __init__(self, data):
        self.data = data
        (self.signature, self.machine, self.section_count, self.subsystem, self.stripped, self.entry,
         self.base_of_code, self.image_base, self.reloc_rva, self.reloc_size, self.debug_rva,
         self.debug_size) = TE_HEADER.unpack_from(data, 0)
        self.shift = self.stripped - TE_HEADER.size  # TE file offset = RVA - shift (in place)
        self.sections = []
        for i in range(self.section_count):
            name, vsize, rva, raw_size, raw_ptr, _, _, _, _, flags = SECTION.unpack_from(data, 40 + 40 * i)
            self.sections.append(dict(name=name.rstrip(b"\0").decode(), vsize=vsize, rva=rva, raw_size=raw_size,
                                      raw_ptr=raw_ptr, flags=flags))

    def section(self, name):
        return next(s for s in self.sections if s["name"] == name)

    def relocated(self, address):
        """The file's bytes with base relocations applied for the file lying at `address`."""
        image = bytearray(self.data)
        delta = (address + TE_HEADER.size - self.stripped - self.image_base) & 0xFFFFFFFF
        fixups = 0
        pos = 0
        while pos < self.reloc_size:
            page, block_size = struct.unpack_from("<II", image, self.reloc_rva - self.shift + pos)
            if block_size < 8:
                raise ValueError("relocation block of size %d" % block_size)
            for e in range(8, block_size, 2):
                (entry,) = struct.unpack_from("<H", image, self.reloc_rva - self.shift + pos + e)
                kind, offset = entry >> 12, entry & 0xFFF
                if kind == 0:
                    continue
                if kind != 3:
                    raise ValueError("relocation type %d in an IA-32 image" % kind)
                at = page + offset - self.shift
                (value,) = struct.unpack_from("<I", image, at)
                struct.pack_into("<I", image, at, (value + delta) & 0xFFFFFFFF)
                fixups += 1
            pos += block_size
        return bytes(image), fixups


# ---- Running it -------------------------------------------------------------------

GDT_ADDRESS = 0x00001000
RETURN_ADDRESS = 0x00002000
FLASH_REGION = 0x00F00000  # where the TE file lies, read-only
TE_ADDRESS = FLASH_REGION + 0x148  # not the link base, not page-aligned
STACK_REGION = 0x00080000
STACK_TOP = 0x0008F000
MAX_STACK_BYTES = 16  # a few saved registers
PEI_SERVICES = 0x12345678
FILE_HANDLE = 0x87654321


PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}


def forbidden_instruction(code):
    """Why the instruction `code` may not appear in the module, or None.

    Calls (the module calls nothing: no PEI services, no helpers), software
    interrupts, and MMX/SSE/x87 instructions (the caller's FPU and vector state
    is not the module's to touch)."""
    i = 0
    while i < len(code) and code[i] in PREFIXES:
        i += 1
    op = code[i:]
    if not op:
        return None
    if op[0] in (0xE8, 0x9A):
        return "call"
    if op[0] == 0xFF and len(op) > 1 and (op[1] >> 3) & 7 in (2, 3):
        return "indirect call"
    if op[0] in (0xCC, 0xCD, 0xCE):
        return "software interrupt"
    if 0xD8 <= op[0] <= 0xDF:
        return "x87 instruction"
    if op[0] == 0x0F and len(op) > 1:
        b = op[1]
        if b in (0x0F, 0x38, 0x3A) or 0x10 <= b <= 0x17 or 0x28 <= b <= 0x2F or 0x50 <= b <= 0x7F \
                or 0xC2 <= b <= 0xC6 or b >= 0xD0 or b == 0xAE or b == 0x77:
            return "MMX/SSE instruction"
    return None


def descriptor(base, limit, access, flags):
    return (limit & 0xFFFF) | (base & 0xFFFFFF) << 16 | access << 40 | ((limit >> 16) & 0xF) << 48 | flags << 52 | \
        ((base >> 24) & 0xFF) << 56


class Run:
    """One execution of the module's entry point against a fresh chip model."""

    def __init__(self, te, chip):
        from unicorn import (Uc, UcError, UC_ARCH_X86, UC_MODE_32, UC_PROT_READ, UC_PROT_EXEC, UC_PROT_ALL,
                             UC_HOOK_INSN, UC_HOOK_CODE, UC_HOOK_MEM_READ, UC_HOOK_MEM_WRITE, UC_HOOK_MEM_INVALID)
        from unicorn import x86_const as x86

        self.chip = chip
        self.trace = []  # ("R"|"W", port, value)
        self.faults = []
        self.stack_reads = self.stack_writes = 0
        self.lowest_esp = STACK_TOP
        image, self.fixups = te.relocated(TE_ADDRESS)
        text, rdata = te.section(".text"), te.section(".rdata")
        in_place = lambda s: (TE_ADDRESS + s["rva"] - te.shift, TE_ADDRESS + s["rva"] - te.shift + s["vsize"])
        self.text_range, self.rdata_range = in_place(text), in_place(rdata)

        mu = Uc(UC_ARCH_X86, UC_MODE_32)
        # The descriptor table, the caller's return point, the flash holding the
        # image, the stack.
        mu.mem_map(GDT_ADDRESS, 0x1000, UC_PROT_READ)
        mu.mem_map(RETURN_ADDRESS, 0x1000, UC_PROT_READ | UC_PROT_EXEC)
        mu.mem_map(FLASH_REGION, 0x10000, UC_PROT_READ | UC_PROT_EXEC)
        mu.mem_map(STACK_REGION, 0x10000, UC_PROT_ALL)
        mu.mem_write(RETURN_ADDRESS, b"\xf4")
        mu.mem_write(TE_ADDRESS, image)
        # Protected mode with flat 4 GiB code and data segments.
        gdt = struct.pack("<QQQ", 0, descriptor(0, 0xFFFFF, 0x9A, 0xC), descriptor(0, 0xFFFFF, 0x92, 0xC))
        mu.mem_write(GDT_ADDRESS, gdt)
        mu.reg_write(x86.UC_X86_REG_GDTR, (0, GDT_ADDRESS, len(gdt) - 1, 0))
        mu.reg_write(x86.UC_X86_REG_CR0, mu.reg_read(x86.UC_X86_REG_CR0) | 1)
        for seg in (x86.UC_X86_REG_DS, x86.UC_X86_REG_ES, x86.UC_X86_REG_SS, x86.UC_X86_REG_FS, x86.UC_X86_REG_GS):
            mu.reg_write(seg, 0x10)
        mu.reg_write(x86.UC_X86_REG_CS, 0x08)
        esp = STACK_TOP - 12
        mu.mem_write(esp, struct.pack("<III", RETURN_ADDRESS, FILE_HANDLE, PEI_SERVICES))
        mu.reg_write(x86.UC_X86_REG_ESP, esp)
        for reg in (x86.UC_X86_REG_EAX, x86.UC_X86_REG_EBX, x86.UC_X86_REG_ECX, x86.UC_X86_REG_EDX,
                    x86.UC_X86_REG_ESI, x86.UC_X86_REG_EDI, x86.UC_X86_REG_EBP):
            mu.reg_write(reg, 0xDEAD0000 | reg)
        self.callee_saved = {r: mu.reg_read(r) for r in (x86.UC_X86_REG_EBX, x86.UC_X86_REG_ESI,
                                                          x86.UC_X86_REG_EDI, x86.UC_X86_REG_EBP)}

        def on_in(uc, port, size, _):
            if size != 1:
                self.faults.append("IN of %d bytes from port 0x%X" % (size, port))
            value = chip.read(port)
            self.trace.append(("R", port, value))
            return value

        def on_out(uc, port, size, value, _):
            if size != 1:
                self.faults.append("OUT of %d bytes to port 0x%X" % (size, port))
            self.trace.append(("W", port, value & 0xFF))
            chip.write(port, value & 0xFF)

        def on_code(uc, address, size, _):
            if address == RETURN_ADDRESS:
                return
            if not self.text_range[0] <= address < self.text_range[1]:
                self.faults.append("instruction at 0x%08X outside .text" % address)
                uc.emu_stop()
            self.lowest_esp = min(self.lowest_esp, uc.reg_read(x86.UC_X86_REG_ESP))
            why = forbidden_instruction(bytes(uc.mem_read(address, size)))
            if why:
                self.faults.append("%s at 0x%08X" % (why, address))

        def in_stack(address, size):
            return STACK_TOP - 12 - MAX_STACK_BYTES <= address and address + size <= STACK_TOP

        def on_read(uc, access, address, size, value, _):
            if in_stack(address, size):
                self.stack_reads += 1
            elif not (self.rdata_range[0] <= address and address + size <= self.rdata_range[1]):
                self.faults.append("read of %d bytes at 0x%08X, outside the constant data" % (size, address))

        def on_write(uc, access, address, size, value, _):
            if in_stack(address, size):
                self.stack_writes += 1
            else:
                self.faults.append("write of %d bytes at 0x%08X" % (size, address))

        def on_invalid(uc, access, address, size, value, _):
            self.faults.append("invalid access (%d) of %d bytes at 0x%08X" % (access, size, address))
            return False

        mu.hook_add(UC_HOOK_INSN, on_in, None, 1, 0, x86.UC_X86_INS_IN)
        mu.hook_add(UC_HOOK_INSN, on_out, None, 1, 0, x86.UC_X86_INS_OUT)
        mu.hook_add(UC_HOOK_CODE, on_code)
        mu.hook_add(UC_HOOK_MEM_READ, on_read)
        mu.hook_add(UC_HOOK_MEM_WRITE, on_write)
        mu.hook_add(UC_HOOK_MEM_INVALID, on_invalid)

        self.entry = TE_ADDRESS + te.entry - te.shift
        try:
            mu.emu_start(self.entry, RETURN_ADDRESS, count=200000)
        except UcError as e:
            self.faults.append("emulation stopped: %s at 0x%08X" % (e, mu.reg_read(x86.UC_X86_REG_EIP)))
        self.eip = mu.reg_read(x86.UC_X86_REG_EIP)
        self.eax = mu.reg_read(x86.UC_X86_REG_EAX)
        self.esp = mu.reg_read(x86.UC_X86_REG_ESP)
        self.callee_saved_after = {r: mu.reg_read(r) for r in self.callee_saved}
        self.stack_depth = (STACK_TOP - 12) - self.lowest_esp


def load_image():
    with open(TE_PATH, "rb") as f:
        return TeImage(f.read())


class SioEarlyInitImage(unittest.TestCase):
    def setUp(self):
        self.te = load_image()

    def test_is_a_small_execute_in_place_ia32_te_image(self):
        te = self.te
        self.assertEqual(te.signature, 0x5A56)
        self.assertEqual(te.machine, 0x014C)
        self.assertEqual(te.subsystem, 11)
        self.assertLessEqual(len(te.data), 1024, "the module has grown: something pulled in more than the script")
        self.assertLessEqual({s["name"] for s in te.sections}, {".text", ".rdata", ".reloc"})
        for s in te.sections:
            # In place, RVA r lies at TE offset r - (StrippedSize - 40).
            self.assertEqual(s["raw_ptr"], s["rva"], s["name"])
            self.assertLessEqual(s["vsize"], s["raw_size"], "%s needs zero-filled memory" % s["name"])
            self.assertLessEqual(s["raw_ptr"] - te.shift + s["raw_size"], len(te.data), s["name"])
            self.assertFalse(s["flags"] & SCN_MEM_WRITE, "%s is writable" % s["name"])
        text = te.section(".text")
        self.assertTrue(text["rva"] <= te.entry < text["rva"] + text["vsize"])

    def test_script_is_constant_data(self):
        rdata = self.te.section(".rdata")
        start = rdata["rva"] - self.te.shift
        table = b"".join(struct.pack("<HBB", *entry) for entry in SCRIPT)
        self.assertIn(table, self.te.data[start:start + rdata["vsize"]])


class SioEarlyInitFirmwareFile(unittest.TestCase):
    """sio-early-init.ffs beside the TE image: a PEIM file whose one section is the TE image."""

    def test_is_a_peim_file_with_one_te_section(self):
        path = os.path.splitext(TE_PATH)[0] + ".ffs"
        if not os.path.exists(path):
            self.skipTest("%s not built" % path)
        with open(path, "rb") as f:
            ffs = f.read()
        te = load_image().data
        size = ffs[20] | ffs[21] << 8 | ffs[22] << 16
        self.assertEqual(ffs[18], 0x06, "file type PEIM")
        self.assertEqual(size, len(ffs))
        self.assertEqual(sum(ffs[:24]) - ffs[17] - ffs[23] & 0xFF, 0, "header checksum")
        section_size = ffs[24] | ffs[25] << 8 | ffs[26] << 16
        self.assertEqual(ffs[27], 0x12, "section type TE")
        self.assertEqual(section_size, 4 + len(te))
        self.assertEqual(ffs[28:28 + len(te)], te)
        self.assertEqual(len(ffs), 24 + section_size)


class SioEarlyInitRun(unittest.TestCase):
    def run_with(self, register_2b=0xFF, register_23=0x03):
        chip = SuperIo({0x2B: register_2b, 0x23: register_23})
        run = Run(load_image(), chip)
        self.assertEqual(run.faults, [])
        self.assertEqual(run.eip, RETURN_ADDRESS, "the entry point did not return")
        return run

    def test_port_accesses_follow_the_script_then_the_tail(self):
        run = self.run_with()
        trace = run.trace
        self.assertEqual(len(trace), 2 * len(SCRIPT) + len(TAIL))
        for i, (port, mask, value) in enumerate(SCRIPT):
            read, write = trace[2 * i], trace[2 * i + 1]
            self.assertEqual(read[:2], ("R", port), "entry %d" % i)
            self.assertEqual(write, ("W", port, (read[2] & mask) | value), "entry %d" % i)
        self.assertEqual(trace[2 * len(SCRIPT):], [("W", port, value) for port, value in TAIL])

    def test_read_modify_write_entries_keep_the_masked_bits(self):
        # (register 0x2B reads, register 0x23 reads, entry 19 writes, entry 90 writes)
        cases = [(0xFF, 0x03, 0x08, 0x02), (0x00, 0x00, 0x00, 0x00), (0xF7, 0xFE, 0x00, 0xFE), (0x08, 0x01, 0x08, 0x00)]
        for reg2b, reg23, want19, want90 in cases:
            with self.subTest(reg2b=reg2b, reg23=reg23):
                run = self.run_with(reg2b, reg23)
                self.assertEqual(run.trace[2 * 19], ("R", 0x2F, reg2b))
                self.assertEqual(run.trace[2 * 19 + 1], ("W", 0x2F, want19))
                self.assertEqual(run.trace[2 * 90], ("R", 0x2F, reg23))
                self.assertEqual(run.trace[2 * 90 + 1], ("W", 0x2F, want90))
                self.assertEqual(run.chip.globals[0x2B], want19)
                self.assertEqual(run.chip.globals[0x23], want90)

    def test_chip_is_left_programmed(self):
        chip = self.run_with().chip
        self.assertEqual(chip.faults, [])
        self.assertEqual(chip.times_entered, 2, "configuration mode is entered by the script and again by the tail")
        self.assertFalse(chip.config_mode)
        self.assertEqual({r: chip.globals[r] for r in (0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2C)},
                         {0x25: 0x00, 0x26: 0xF6, 0x27: 0x00, 0x28: 0x00, 0x29: 0x00, 0x2A: 0x00, 0x2C: 0x01})
        self.assertEqual(chip.devices[0x07], {0x30: 0x01, 0x61: 0x50, 0x60: 0x0A, 0x63: 0x00, 0x62: 0x0A, 0xC1: 0x04,
                                              0xC9: 0x04, 0xCF: 0x10})
        self.assertEqual(chip.blocks, {0x0A01: 0x04})
        self.assertEqual(chip.devices[0x04], {0x60: 0x0A, 0x61: 0x30, 0x30: 0x01, 0xF4: 0x60, 0xFA: 0x00})
        self.assertEqual(chip.ec, EC_REGISTERS)
        self.assertEqual(chip.devices[0x05], {0x60: 0x00, 0x61: 0x60, 0x62: 0x00, 0x63: 0x64, 0x70: 0x01, 0x30: 0x01})
        self.assertEqual(chip.devices[0x0A], {0x30: 0x00, 0x60: 0x00, 0x61: 0x00, 0x70: 0x00})

    def test_returns_success_touching_only_constant_data_and_stack(self):
        run = self.run_with()
        self.assertEqual(run.eax, 0)
        self.assertEqual(run.esp, STACK_TOP - 8, "returned with an unbalanced stack")
        self.assertLessEqual(run.stack_depth, MAX_STACK_BYTES)
        self.assertEqual(run.callee_saved_after, run.callee_saved)
        # The image was relocated away from its link base before running:
        # reads that hit the constant data prove the fixups, if any, were needed and applied.
        te = load_image()
        self.assertNotEqual(TE_ADDRESS + TE_HEADER.size - te.stripped, te.image_base)
        if te.reloc_size == 0:
            self.assertEqual(run.fixups, 0)
        else:
            self.assertGreater(run.fixups, 0)


def main():
    global TE_PATH
    args = sys.argv[1:]
    if len(args) != 1:
        print(__doc__)
        return 2
    TE_PATH = args[0]
    if not os.path.exists(TE_PATH):
        print("%s does not exist: build it first (scripts/build-firmware-target.sh sio-early-init-te)" % TE_PATH)
        return 1
    try:
        import unicorn  # noqa: F401
    except ImportError:
        print("python3-unicorn is missing: run scripts/install-deps.sh")
        return 1
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
