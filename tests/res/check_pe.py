"""Reads the resources back out of a Windows program linked with sveglo.rc
and compares them with their sources: the icon group against the icon file
entry by entry, the manifest and the window description byte for byte, and
the version record field by field.

Usage: check_pe.py PROGRAM.exe sveglo.ico sveglo.manifest Unit1.dfm
"""
import struct
import sys

import pefile

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def main():
    exe, ico_path, manifest_path, dfm_path = sys.argv[1:5]
    pe = pefile.PE(exe)
    resources = {}  # (type, name or id) -> bytes
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            key = str(entry.name) if entry.name is not None else entry.id
            langs = entry.directory.entries
            check(len(langs) == 1, f"resource {rtype.id}/{key} has {len(langs)} languages")
            d = langs[0].data.struct
            resources[(rtype.id, key)] = pe.get_data(d.OffsetToData, d.Size)

    # The icon group: a directory like the icon file's, with resource ids in
    # place of file offsets.
    ico = open(ico_path, "rb").read()
    _, _, count = struct.unpack_from("<HHH", ico, 0)
    group = resources.get((RT_GROUP_ICON, "MAINICON"))
    check(group is not None, "no icon group MAINICON")
    if group is not None:
        reserved, kind, gcount = struct.unpack_from("<HHH", group, 0)
        check((reserved, kind, gcount) == (0, 1, 9) and count == 9,
              f"icon group header {reserved},{kind},{gcount}; file has {count}")
        for n in range(min(count, gcount)):
            file_entry = ico[6 + 16 * n: 6 + 16 * n + 16]
            size, offset = struct.unpack_from("<II", file_entry, 8)
            group_entry = group[6 + 14 * n: 6 + 14 * n + 14]
            (icon_id,) = struct.unpack_from("<H", group_entry, 12)
            check(group_entry[:12] == file_entry[:12], f"icon group entry {n + 1} differs from the file's")
            check(resources.get((RT_ICON, icon_id)) == ico[offset: offset + size],
                  f"icon image {n + 1} (id {icon_id}) differs from the file's")
    check(len([k for k in resources if k[0] == RT_ICON]) == 9, "not exactly nine icon images")

    check(resources.get((RT_MANIFEST, 1)) == open(manifest_path, "rb").read(),
          "manifest 1 differs from sveglo.manifest")
    check(resources.get((RT_RCDATA, "TFORM1")) == open(dfm_path, "rb").read(),
          "RCDATA TFORM1 differs from the description")

    fixed = pe.VS_FIXEDFILEINFO[0]
    got = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS,
           fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType, fixed.FileSubtype)
    check(got == (0x00010000, 0, 0x00010000, 0, 0x3F, 0, 4, 1, 0), f"fixed version record {got}")

    strings, translations = None, None
    for block in pe.FileInfo[0]:
        if block.Key == b"StringFileInfo":
            tables = [(t.LangID, list(t.entries.items())) for t in block.StringTable]
            check(len(tables) == 1, f"{len(tables)} string tables")
            strings = tables[0] if tables else None
        elif block.Key == b"VarFileInfo":
            translations = [v.entry for v in block.Var]
    check(strings == (b"040904E4", [
        (b"FileDescription", b"sveglo"),
        (b"FileVersion", b"1.0.0.0"),
        (b"ProgramID", b"io.sveglo.Sveglo"),
        (b"ProductName", b"sveglo"),
        (b"ProductVersion", b"1.0.0.0"),
    ]), f"version strings {strings}")
    check(translations == [{b"Translation": "0x0409 0x04e4"}], f"translations {translations}")

    expected_types = {RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST}
    check({k[0] for k in resources} == expected_types, f"resource types {sorted({k[0] for k in resources})}")

    for f in failures:
        print("FAIL:", f)
    print("resources round-trip" if not failures else f"{len(failures)} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
