"""A model of the board's Super I/O chip as its I/O ports show it.

Configuration ports 0x2E (index) and 0x2F (data): writing 0x87, 0x01, 0x55,
0x55 to the index port enters configuration mode; in it, a write to 0x2E
selects a register and the next access to 0x2F reads or writes it. Register
0x07 selects the logical device (LDN), registers below 0x30 are global,
0x30 and up belong to the selected LDN (0x30 activate, 0x60/0x61 and 0x62/0x63
base addresses, 0x70 interrupt). Writing 0x02 to register 0x02 leaves
configuration mode. Outside configuration mode the data port ignores writes
and reads 0xFF.

Once a logical device is active, its I/O blocks decode: the environment
controller (LDN 4) answers at base+5 (index) and base+6 (data), any other
device's 8-port blocks at its bases. An access to a port nothing decodes is
recorded as a fault, as is a data-port write outside configuration mode.
"""

ENTRY_KEY = (0x87, 0x01, 0x55, 0x55)
CONFIG_INDEX, CONFIG_DATA = 0x2E, 0x2F
EC_LDN = 0x04


class SuperIo:
    def __init__(self, global_registers=None):
        self.config_mode = False
        self.key_progress = 0
        self.times_entered = 0
        self.index = 0
        self.ldn = 0
        self.globals = dict(global_registers or {})
        self.devices = {}  # ldn -> {register: value}
        self.ec_index = 0
        self.ec = {}
        self.blocks = {}  # port -> last value written to a decoded device block
        self.faults = []

    # ---- decoding --------------------------------------------------------
    def device(self, ldn):
        return self.devices.setdefault(ldn, {})

    def base(self, ldn, high, low):
        regs = self.device(ldn)
        return regs.get(high, 0) << 8 | regs.get(low, 0)

    def active(self, ldn):
        return self.device(ldn).get(0x30, 0) & 1 == 1

    def ec_ports(self):
        if not self.active(EC_LDN):
            return None
        base = self.base(EC_LDN, 0x60, 0x61)
        return (base + 5, base + 6) if base else None

    def block_owner(self, port):
        for ldn in self.devices:
            if ldn == EC_LDN or not self.active(ldn):
                continue
            for base in (self.base(ldn, 0x60, 0x61), self.base(ldn, 0x62, 0x63)):
                if base and base <= port < base + 8:
                    return ldn
        return None

    # ---- port access -----------------------------------------------------
    def read(self, port):
        if port == CONFIG_INDEX:
            return self.index if self.config_mode else 0xFF
        if port == CONFIG_DATA:
            if not self.config_mode:
                return 0xFF
            if self.index == 0x07:
                return self.ldn
            if self.index < 0x30:
                return self.globals.get(self.index, 0x00)
            return self.device(self.ldn).get(self.index, 0x00)
        ec = self.ec_ports()
        if ec and port == ec[0]:
            return self.ec_index
        if ec and port == ec[1]:
            return self.ec.get(self.ec_index, 0x00)
        if self.block_owner(port) is not None:
            return self.blocks.get(port, 0x00)
        self.faults.append("read of port 0x%04X, which nothing decodes" % port)
        return 0xFF

    def write(self, port, value):
        if port == CONFIG_INDEX:
            if self.config_mode:
                self.index = value
            elif value == ENTRY_KEY[self.key_progress]:
                self.key_progress += 1
                if self.key_progress == len(ENTRY_KEY):
                    self.config_mode, self.key_progress = True, 0
                    self.times_entered += 1
            else:
                self.key_progress = 1 if value == ENTRY_KEY[0] else 0
            return
        if port == CONFIG_DATA:
            if not self.config_mode:
                self.faults.append("write 0x%02X to the data port outside configuration mode" % value)
            elif self.index == 0x07:
                self.ldn = value
            elif self.index == 0x02:
                if value & 0x02:
                    self.config_mode = False
            elif self.index < 0x30:
                self.globals[self.index] = value
            else:
                self.device(self.ldn)[self.index] = value
            return
        ec = self.ec_ports()
        if ec and port == ec[0]:
            self.ec_index = value
            return
        if ec and port == ec[1]:
            self.ec[self.ec_index] = value
            return
        if self.block_owner(port) is not None:
            self.blocks[port] = value
            return
        self.faults.append("write 0x%02X to port 0x%04X, which nothing decodes" % (value, port))
