"""A copy of a Windows program made for another image base, as the linker
would have written it for that base: every address that its base
relocations (.reloc) list moved by the difference, the new ImageBase in
its optional header, and the header's checksum made again. A loader that
finds the copy's base free maps it there and has nothing to relocate.

Only the kinds of base relocation our linker writes are applied:
IMAGE_REL_BASED_HIGHLOW (a 32-bit address) and IMAGE_REL_BASED_DIR64 (a
64-bit one), with IMAGE_REL_BASED_ABSOLUTE as padding; any other stops it.
"""

import struct

PE32, PE32_PLUS = 0x10B, 0x20B
BASE_RELOCATION_DIRECTORY = 5
ABSOLUTE, HIGHLOW, DIR64 = 0, 3, 10
ALLOCATION_GRANULARITY = 0x10000  # an image base is a multiple of it


class NotRebased(Exception):
    pass


class Image:
    """The headers of a PE file that rebasing reads and writes."""

    def __init__(self, data):
        if data[:2] != b"MZ":
            raise NotRebased("not a Windows program")
        pe_at, = struct.unpack_from("<I", data, 0x3C)
        if data[pe_at:pe_at + 4] != b"PE\0\0":
            raise NotRebased("no PE header")
        section_count, = struct.unpack_from("<H", data, pe_at + 6)
        optional_size, = struct.unpack_from("<H", data, pe_at + 20)
        self.optional_at = pe_at + 24
        self.magic, = struct.unpack_from("<H", data, self.optional_at)
        if self.magic == PE32:
            self.base_format, self.base_at, directories_at = "<I", self.optional_at + 28, self.optional_at + 96
        elif self.magic == PE32_PLUS:
            self.base_format, self.base_at, directories_at = "<Q", self.optional_at + 24, self.optional_at + 112
        else:
            raise NotRebased(f"an optional header of unknown kind (magic {self.magic:#x})")
        self.base, = struct.unpack_from(self.base_format, data, self.base_at)
        self.size, = struct.unpack_from("<I", data, self.optional_at + 56)
        self.checksum_at = self.optional_at + 64
        self.checksum, = struct.unpack_from("<I", data, self.checksum_at)
        self.relocations = struct.unpack_from("<II", data, directories_at + 8 * BASE_RELOCATION_DIRECTORY)
        sections_at = self.optional_at + optional_size
        # (RVA, size in the file, offset in the file) of each section.
        self.sections = []
        for i in range(section_count):
            _, virtual_address, raw_size, raw_at = struct.unpack_from("<8s4xIII", data, sections_at + 40 * i)
            self.sections.append((virtual_address, raw_size, raw_at))

    def offset(self, rva, size):
        """Where the `size` bytes at `rva` lie in the file."""
        for virtual_address, raw_size, raw_at in self.sections:
            if virtual_address <= rva and rva + size <= virtual_address + raw_size:
                return raw_at + rva - virtual_address
        raise NotRebased(f"a relocation at RVA {rva:#x} lies in no section's data in the file")


def checksum(data, checksum_at):
    """The image checksum as the linker and Windows compute it: the file's
    16-bit words summed with the carry folded back in, the checksum field
    itself left out, plus the file's length."""
    padded = bytes(data) + b"\0" * (len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    for (word,) in struct.iter_unpack("<H", padded[checksum_at:checksum_at + 4]):
        total -= word
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def rebased(data, new_base):
    """The program in `data` (bytes) made for `new_base`."""
    image = Image(data)
    if new_base % ALLOCATION_GRANULARITY:
        raise NotRebased(f"{new_base:#x} is no multiple of {ALLOCATION_GRANULARITY:#x}, as an image base must be")
    if image.checksum and checksum(data, image.checksum_at) != image.checksum:
        raise NotRebased(f"the header's checksum {image.checksum:#x} is not the one this computes, "
                         f"{checksum(data, image.checksum_at):#x}: it would not make the copy's right")
    rva, size = image.relocations
    if not rva or not size:
        raise NotRebased("it has no base relocations: it cannot be moved")
    copy = bytearray(data)
    delta = new_base - image.base
    block_at, end = image.offset(rva, size), image.offset(rva, size) + size
    while block_at < end:
        page, block_size = struct.unpack_from("<II", copy, block_at)
        if block_size < 8:
            raise NotRebased(f"a relocation block of {block_size} bytes")
        for (entry,) in struct.iter_unpack("<H", copy[block_at + 8:block_at + block_size]):
            kind, at = entry >> 12, page + (entry & 0xFFF)
            if kind == ABSOLUTE:
                continue
            if kind == HIGHLOW:
                width = "<I"
            elif kind == DIR64:
                width = "<Q"
            else:
                raise NotRebased(f"a base relocation of kind {kind}, which our linker does not write")
            where = image.offset(at, struct.calcsize(width))
            value, = struct.unpack_from(width, copy, where)
            struct.pack_into(width, copy, where, (value + delta) % 2 ** (8 * struct.calcsize(width)))
        block_at += block_size
    struct.pack_into(image.base_format, copy, image.base_at, new_base)
    if image.checksum:
        struct.pack_into("<I", copy, image.checksum_at, checksum(copy, image.checksum_at))
    return bytes(copy)
