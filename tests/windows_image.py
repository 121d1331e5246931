"""Reads a Windows program's image and checks what Windows will see in it.

    windows_image.py --machine i386|x86-64 --version V --description TEXT
                     --copyright LINE PROGRAM PACKAGES

PROGRAM is the built program, PACKAGES the folder where the package test
made its zip; the multiply.exe inside the zip is checked as well, for that
is the file Windows users get. Each image must be a console program of
the right kind (PE32 for Intel 80386, PE32+ for x86-64) that imports no
DLL beyond those every Windows has, and carries no link time; its
hardening is tests/hardening.py's. Its version resource must give
the version of project(), the description, the product name, the
copyright line of LICENSE and the file name; its manifest must ask to run
as the invoker, on Windows 7 to 11.
"""

import argparse
import glob
import os
import struct
import zipfile
import xml.etree.ElementTree as ElementTree

from pe import Image, NotPE
from support import fail, fail_if

MACHINES = {"i386": (0x014C, 0x10B, "PE32"), "x86-64": (0x8664, 0x20B, "PE32+")}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
CONSOLE = 3
RT_VERSION, RT_MANIFEST = 16, 24
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def version_blocks(data, start=0, end=None):
    """The blocks of a VS_VERSIONINFO tree: (key, value bytes, children)."""
    end = len(data) if end is None else end
    align = lambda n: (n + 3) & ~3
    while start + 6 <= end:
        length, value_length, text = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        key_end = start + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[start + 6:key_end].decode("utf-16-le")
        value_start = align(key_end + 2)
        value = data[value_start:value_start + value_length * (2 if text else 1)]
        children = list(version_blocks(data, align(value_start + len(value)), start + length))
        yield key, value, children
        start = align(start + length)


def check_version(resource, version, description, copyright_line):
    problems = []
    blocks = list(version_blocks(resource))
    if not blocks or blocks[0][0] != "VS_VERSION_INFO":
        return ["the version resource is not a VS_VERSION_INFO"]
    _, fixed, children = blocks[0]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    numbers = [int(part) for part in version.split(".")] + [0] * (4 - len(version.split(".")))
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        if signature != 0xFEEF04BD or got != numbers:
            problems.append(f"the fixed {what} version is {'.'.join(map(str, got))}, not {version}")
    strings = {}
    for key, _, tables in children:
        if key == "StringFileInfo":
            for _, _, entries in tables:
                for name, value, _ in entries:
                    strings[name] = value.decode("utf-16-le").split("\0")[0]
    expected = {"FileVersion": version, "ProductVersion": version, "FileDescription": description,
                "ProductName": "multiply", "LegalCopyright": copyright_line,
                "OriginalFilename": "multiply.exe"}
    for name, value in expected.items():
        if strings.get(name) != value:
            problems.append(f"{name} is {strings.get(name)!r}, not {value!r}")
    print("version resource: " + ", ".join(f"{name} {strings.get(name)!r}" for name in expected))
    return problems


def check_manifest(manifest):
    problems = []
    root = ElementTree.fromstring(manifest)
    levels = [element.get("level") for element in root.iter() if element.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"the manifest asks for the execution level {levels}, not asInvoker")
    systems = {element.get("Id") for element in root.iter() if element.tag.endswith("}supportedOS")}
    if systems != set(SUPPORTED_OS):
        problems.append(f"the manifest supports {sorted(systems)}, not Windows 7 to 11")
    names = [name for id, name in SUPPORTED_OS.items() if id in systems]
    print(f"manifest: {', '.join(levels)}, supported: {', '.join(names)}")
    return problems


def check_image(name, data, args):
    """The problems of one image, which it also describes."""
    try:
        image = Image(data)
    except NotPE as error:
        fail(f"{name}: {error}")
    machine, magic, magic_name = MACHINES[args.machine]
    problems = []
    if image.machine != machine or image.magic != magic:
        problems.append(f"machine {image.machine:#06x}, magic {image.magic:#x}: not a {magic_name} image for {args.machine}")
    if image.subsystem != CONSOLE:
        problems.append(f"subsystem {image.subsystem}: not a console program")
    imports = image.imports()
    if not imports:
        problems.append("no imported DLL found")
    for dll in imports:
        if dll.lower() not in SYSTEM_DLLS:
            problems.append(f"imports {dll}, which is not part of Windows")
    if image.timestamp != 0:
        problems.append(f"the header carries a link time, {image.timestamp}")
    print(f"{name}: {magic_name} for {args.machine}, console, imports {', '.join(imports)}, "
          f"time stamp {image.timestamp}")

    version = image.resource(RT_VERSION)
    problems += ["no version resource"] if version is None else check_version(
        version, args.version, args.description, args.copyright)
    manifest = image.resource(RT_MANIFEST)
    problems += ["no manifest"] if manifest is None else check_manifest(manifest)
    return [f"{name}: {problem}" for problem in problems]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--machine", choices=MACHINES, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--copyright", required=True, help="the license's copyright line")
    parser.add_argument("program")
    parser.add_argument("packages")
    args = parser.parse_args()

    with open(args.program, "rb") as f:
        problems = check_image(args.program, f.read(), args)
    zips = glob.glob(os.path.join(args.packages, "*.zip"))
    if len(zips) != 1:
        fail(f"{args.packages} holds {len(zips)} zips, not the one package-zip makes")
    with zipfile.ZipFile(zips[0]) as archive:
        inside = [name for name in archive.namelist() if name.endswith("/multiply.exe")]
        if len(inside) != 1:
            fail(f"{zips[0]} holds {len(inside)} multiply.exe")
        problems += check_image(f"{zips[0]}:{inside[0]}", archive.read(inside[0]), args)
    fail_if(problems)


if __name__ == "__main__":
    main()
