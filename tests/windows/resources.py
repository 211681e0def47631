#!/usr/bin/env python3
"""Checks the resources of a built count.exe.

  resources.py PROGRAM VERSION

Reads the program's resource section itself (a PE file of either width) and
fails unless it holds
- a version resource (type 16) whose fixed and string versions are VERSION
  (major.minor.patch), naming the product count and the file count.exe, with
  a description;
- the application manifest (type 24, ID 1) requesting the asInvoker
  execution level, without which a 32-bit program is subject to file
  virtualization, and declaring the Windows versions from Vista to 11.
Prints what it found; exit status 0 when all holds, 1 otherwise.
"""

import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24
RESOURCE_DIRECTORY = 2  # index among the optional header's data directories

# The GUIDs by which a manifest declares the Windows versions it supports.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


class Fault(Exception):
    pass


def resources(image):
    """{(type, name, language): bytes} of the image's resources (numeric IDs only)."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise Fault("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    directory_count = struct.unpack_from("<I", image, directories - 4)[0]
    if directory_count <= RESOURCE_DIRECTORY:
        raise Fault("no resource section")
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 8 * RESOURCE_DIRECTORY)
    if rsrc_size == 0:
        raise Fault("no resource section")

    table = optional + optional_size
    # Each section's size and address when loaded, and where it lies in the file.
    spans = [struct.unpack_from("<8xII4xI", image, table + 40 * i) for i in range(sections)]

    def offset(rva):
        for virtual_size, address, raw in spans:
            if address <= rva < address + virtual_size:
                return raw + rva - address
        raise Fault(f"RVA {rva:#x} lies in no section")

    base = offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", image, base + directory)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield (None if name & 0x80000000 else name), target

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for language, leaf in entries(languages & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", image, base + leaf)
                start = offset(data_rva)
                found[(kind, name, language)] = image[start:start + size]
    return found


def version_blocks(data, start, end):
    """The (key, value bytes, value type, children start, end) of each block in data[start:end]."""
    while start + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        key_end = start + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[start + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if value_type == 1 else value_length
        yield key, data[value:value + value_size], value_type, (value + value_size + 3) & ~3, start + length
        start = (start + length + 3) & ~3


def check_version(data, version):
    (key, fixed, _, children, end), = list(version_blocks(data, 0, len(data)))
    if key != "VS_VERSION_INFO":
        raise Fault(f"version resource named {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise Fault("version resource without its fixed part")
    major, minor, patch = (int(part) for part in version.split("."))
    expected = ((major << 16) | minor, patch << 16)
    for what, found in (("file", (file_ms, file_ls)), ("product", (product_ms, product_ls))):
        if found != expected:
            shown = f"{found[0] >> 16}.{found[0] & 0xFFFF}.{found[1] >> 16}.{found[1] & 0xFFFF}"
            raise Fault(f"fixed {what} version {shown}, not {version}.0")

    strings = {}
    for key, _, _, tables, tables_end in version_blocks(data, children, end):
        if key != "StringFileInfo":
            continue
        for _, _, _, values, values_end in version_blocks(data, tables, tables_end):
            for name, text, _, _, _ in version_blocks(data, values, values_end):
                strings[name] = text.decode("utf-16-le").rstrip("\0")
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "count",
              "OriginalFilename": "count.exe"}
    for name, text in wanted.items():
        if strings.get(name) != text:
            raise Fault(f"version string {name} is {strings.get(name)!r}, not {text!r}")
    if not strings.get("FileDescription"):
        raise Fault("version resource without a FileDescription")
    return strings


def check_manifest(data):
    try:
        manifest = ET.fromstring(data)
    except ET.ParseError as error:
        raise Fault(f"manifest is not well-formed XML: {error}") from None
    levels = [element.get("level") for element in manifest.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        raise Fault(f"manifest requests execution levels {levels}, not just asInvoker")
    declared = [element.get("Id") for element in manifest.iter(COMPATIBILITY + "supportedOS")]
    if sorted(declared) != sorted(SUPPORTED_OS):
        unknown = [guid for guid in declared if guid not in SUPPORTED_OS]
        missing = [name for guid, name in SUPPORTED_OS.items() if guid not in declared]
        raise Fault(f"manifest declares unknown Windows versions {unknown}, misses {missing}")
    return [SUPPORTED_OS[guid] for guid in declared]


def main():
    program, version = sys.argv[1:]
    with open(program, "rb") as file:
        image = file.read()
    try:
        found = resources(image)
        versions = [data for (kind, _, _), data in found.items() if kind == RT_VERSION]
        manifests = [data for (kind, name, _), data in found.items() if (kind, name) == (RT_MANIFEST, 1)]
        if len(versions) != 1:
            raise Fault(f"{len(versions)} version resources (type 16), not 1")
        if len(manifests) != 1:
            raise Fault(f"{len(manifests)} application manifests (type 24, ID 1), not 1")
        strings = check_version(versions[0], version)
        windows = check_manifest(manifests[0])
    except Fault as fault:
        print(f"{program}: {fault}")
        return 1
    print(f"{program}: version {strings['FileVersion']} ({strings['FileDescription']}); "
          f"manifest: asInvoker, Windows {', '.join(windows)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
