"""Checks what the cross-built program carries: its icon group, version
record, manifest and window description, the DLLs it imports and its
subsystem. Fails when pefile or the program is missing: the
build step reports its own failures.

Usage: check_exe.py sveglo.exe EXPANDED_DESCRIPTION
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

try:
    import pefile
except ImportError:
    print("missing: pefile is not installed")
    sys.exit(1)

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

# The icon set, in the order the group lists it: 16 colours, 256 colours,
# then true colour with alpha (256 px is a PNG image).
ICON_IMAGES = [(32, 4), (16, 4), (48, 8), (32, 8), (16, 8), (256, 32), (48, 32), (32, 32), (16, 32)]

VERSION_STRINGS = [
    ("FileDescription", "sveglo"),
    ("FileVersion", "1.0.0.0"),
    ("ProgramID", "io.sveglo.Sveglo"),
    ("ProductName", "sveglo"),
    ("ProductVersion", "1.0.0.0"),
]

# What Windows itself provides; anything else would have to ship beside
# the program.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "msimg32.dll", "msvcrt.dll",
               "advapi32.dll", "comctl32.dll", "ole32.dll", "shcore.dll"}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def resources(pe):
    """{(type, name or id): bytes} for the first language of each entry."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            key = str(entry.name) if entry.name is not None else entry.id
            data = entry.directory.entries[0].data.struct
            found[(rtype.id, key)] = pe.get_data(data.OffsetToData, data.Size)
    return found


def check_icon(found):
    group = found.get((RT_GROUP_ICON, "MAINICON"))
    check(group is not None, "no icon group MAINICON")
    if group is None:
        return
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check((reserved, kind) == (0, 1), "MAINICON is not an icon group")
    images = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        images.append((w or 256, bits))
        check(w == h, f"image {i} is not square")
        image = found.get((RT_ICON, icon_id))
        check(image is not None and len(image) == size, f"image {i} (id {icon_id}) missing or of the wrong size")
    check(images == ICON_IMAGES, f"MAINICON images {images}, expected {ICON_IMAGES}")


def check_version(pe):
    check(hasattr(pe, "VS_FIXEDFILEINFO"), "no version record")
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    one = (0x00010000, 0x00000000)  # 1.0 / 0.0
    check((fixed.FileVersionMS, fixed.FileVersionLS) == one, "file version is not 1.0.0.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == one, "product version is not 1.0.0.0")
    got = (fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType, fixed.FileSubtype)
    check(got == (0x3F, 0, 4, 1, 0), f"fixed part (mask, flags, OS, type, subtype) is {got}")

    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings = [(k.decode(), v.decode()) for k, v in table.entries.items()]
                tables.append((table.LangID.decode().upper(), strings))
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.extend(var.entry.values())
    check(tables == [("040904E4", VERSION_STRINGS)], f"string tables {tables}")
    check([t.lower() for t in translations] == ["0x0409 0x04e4"], f"translations {translations}")


def check_manifest(found):
    manifest = found.get((RT_MANIFEST, 1))
    check(manifest is not None, "no manifest with id 1")
    if manifest is None:
        return
    root = ET.fromstring(manifest)

    def values(tag, attribute=None):
        return [e.get(attribute) if attribute else (e.text or "").strip()
                for e in root.iter() if e.tag.endswith("}" + tag)]

    check(values("dpiAware") == ["true/pm"], f"dpiAware {values('dpiAware')}")
    check(values("dpiAwareness") == ["PerMonitorV2"], f"dpiAwareness {values('dpiAwareness')}")
    identities = [(e.get("name"), e.get("version")) for e in root.iter() if e.tag.endswith("}assemblyIdentity")]
    check(("Microsoft.Windows.Common-Controls", "6.0.0.0") in identities, f"assemblies {identities}")
    levels = [(e.get("level"), e.get("uiAccess")) for e in root.iter()
              if e.tag.endswith("}requestedExecutionLevel")]
    check(levels == [("asInvoker", "false")], f"execution level {levels}")


def check_description(found, expanded_path):
    description = found.get((RT_RCDATA, "TFORM1"))
    check(description is not None, "no RCDATA TFORM1")
    if description is None:
        return
    check(description.startswith(b"object Form1: TForm1"), "TFORM1 does not describe TForm1")
    check(b"{@" not in description, "TFORM1 still names a file instead of carrying it")
    with open(expanded_path, "rb") as f:
        check(description == f.read(), "TFORM1 differs from the expanded description")


def check_imports(pe):
    dlls = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    check("kernel32.dll" in dlls, f"imports {sorted(dlls)}")
    check(dlls <= SYSTEM_DLLS, f"imports beyond the system's: {sorted(dlls - SYSTEM_DLLS)}")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, "not a GUI program (it would open a console)")
    check(pe.FILE_HEADER.Machine == 0x8664, "not a 64-bit program")


def main():
    exe, expanded = sys.argv[1:3]
    if not os.path.exists(exe):
        print(f"missing: {exe} was not built")
        return 1
    pe = pefile.PE(exe)
    found = resources(pe)
    check_icon(found)
    check_version(pe)
    check_manifest(found)
    check_description(found, expanded)
    check_imports(pe)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
