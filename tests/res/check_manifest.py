"""Checks the application manifest: well-formed UTF-8 XML that asks for
exactly what the program needs (per-monitor DPI awareness, version 6 of the
common controls, no elevation, the supported Windows versions) and nothing
more. Extra settings are errors too: each one changes how Windows treats the
program.

Usage: check_manifest.py sveglo.manifest
"""
import sys
import xml.etree.ElementTree as ET

ASM1 = "urn:schemas-microsoft-com:asm.v1"
ASM3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"

SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10
]


def tag(ns, name):
    return "{%s}%s" % (ns, name)


def shape(element):
    """The element tree as (tag, attributes, text, children), whitespace
    ignored, for comparing whole trees at once."""
    text = (element.text or "").strip()
    return (element.tag, dict(element.attrib), text, [shape(c) for c in element])


def main():
    raw = open(sys.argv[1], "rb").read()
    raw.decode("utf-8")
    first_line = raw.split(b"\n", 1)[0]
    problems = []
    if first_line != b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>':
        problems.append(f"XML declaration is {first_line!r}")
    root = ET.fromstring(raw)
    want = (tag(ASM1, "assembly"), {"manifestVersion": "1.0"}, "", [
        (tag(ASM1, "dependency"), {}, "", [
            (tag(ASM1, "dependentAssembly"), {}, "", [
                (tag(ASM1, "assemblyIdentity"), {
                    "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                    "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}, "", []),
            ]),
        ]),
        (tag(ASM3, "trustInfo"), {}, "", [
            (tag(ASM3, "security"), {}, "", [
                (tag(ASM3, "requestedPrivileges"), {}, "", [
                    (tag(ASM3, "requestedExecutionLevel"), {"level": "asInvoker", "uiAccess": "false"}, "", []),
                ]),
            ]),
        ]),
        (tag(COMPAT, "compatibility"), {}, "", [
            (tag(COMPAT, "application"), {}, "", [
                (tag(COMPAT, "supportedOS"), {"Id": os_id}, "", []) for os_id in SUPPORTED_OS
            ]),
        ]),
        (tag(ASM3, "application"), {}, "", [
            (tag(ASM3, "windowsSettings"), {}, "", [
                (tag(WS2005, "dpiAware"), {}, "true/pm", []),
                (tag(WS2016, "dpiAwareness"), {}, "PerMonitorV2", []),
            ]),
        ]),
    ])
    got = shape(root)
    if got != want:
        problems.append("the manifest's elements differ from the expected ones:\n  got  %r\n  want %r" % (got, want))
    for p in problems:
        print("FAIL:", p)
    print("manifest as expected" if not problems else f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
