"""What a Windows program's PE headers say of it, read in this one place for the tests.

The tests read the files of both Windows platforms (PE32 for x86, PE32+
for x86-64) wherever they come from: the build, a zip, an MSI.
"""

import struct


class NotPE(ValueError):
    """The file is not a PE image, or not one this reads: why."""


class Image:
    """The parts of a PE image the tests read: its machine, kind (magic),
    subsystem, DLL characteristics, time stamp, imports, resources and
    whether it carries an Authenticode signature."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise NotPE("not an MS-DOS executable: no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise NotPE("no PE signature")
        self.machine, sections, self.timestamp = struct.unpack_from("<HHI", data, pe + 4)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        self.directories = optional + (96 if self.magic == 0x10B else 112)
        self.sections = [struct.unpack_from("<8sIIII", data, optional + optional_size + 40 * i)
                         for i in range(sections)]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for _, size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise NotPE(f"address {rva:#x} lies in no section")

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    @property
    def signed(self):
        """Whether it carries an Authenticode signature: a certificate
        table (the fifth data directory)."""
        return self.directory(4)[1] > 0

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        rva, _ = self.directory(1)
        names = []
        while rva and any(self.data[self.offset(rva):self.offset(rva) + 20]):
            names.append(self.string(self.u32(self.offset(rva) + 12)))
            rva += 20
        return names

    def resource(self, kind):
        """The data of the first resource of a type, or None."""
        root, _ = self.directory(2)
        if not root:
            return None
        base = self.offset(root)
        entry = self._entry(base, 0, kind)
        while entry is not None and entry & 0x80000000:  # a subdirectory: names, then languages
            entry = self._entry(base, entry & 0x7FFFFFFF, None)
        if entry is None:
            return None
        rva, size = struct.unpack_from("<II", self.data, base + entry)
        return self.data[self.offset(rva):self.offset(rva) + size]

    def _entry(self, base, table, wanted):
        named, numbered = struct.unpack_from("<HH", self.data, base + table + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
            if wanted is None or name == wanted:
                return target
        return None
