"""Every part of the component layer, and the program's own code, was
compiled from the parts it may see and from no others. The build gives each
part an include root that holds only those parts (kit/CMakeLists.txt), but
an include can still climb out of its folder ("../../core/forms.h") or name
a path outright, and a careless include directory can open the whole tree.
So this reads what the compiler itself recorded as each object's inputs
(Ninja's deps log, filled from the compiler's dependency output), follows
symbolic links, and checks every file from the source or build tree
against the part's allowed folders. System headers are not ours to check.

Usage: check_includes.py <ninja> <source-dir> <build-dir>
"""

import os
import re
import subprocess
import sys

ninja, source, build = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])

# The parts, by folder (files directly in it, or anywhere below it).
PARTS = {
    "seam": ("kit/platform/", False),
    "core": ("kit/core/", True),
    "linux": ("kit/platform/linux/", True),
    "win32": ("kit/platform/win32/", True),
    "fake": ("kit/platform/fake/", True),
    "app": ("app/", True),
}
# What each target may see: its own part and the parts it uses.
TARGETS = {
    "kit_platform": {"seam"},
    "kit_core": {"core", "seam"},
    "kit_linux": {"linux", "seam"},
    "kit_linux_rules": {"linux", "seam"},
    "kit_wl_protocols": {"linux"},
    "kit_win32": {"win32", "seam"},
    "kit_win32_rules": {"win32", "seam"},
    "kit_fake": {"fake", "seam"},
    # A backend's main alone sees a backend and the core, to hand the one to the other.
    "kit_backend": {"linux", "win32", "core", "seam"},
    "sveglo_form": {"app", "core", "seam"},
}


def part_of(path):
    """The part a file of the source or build tree belongs to, or the
    folder it lies in when it belongs to none; None for system files."""
    real = os.path.realpath(path)
    for tree in (build, source):   # the build tree may lie inside the source tree
        if real.startswith(tree + os.sep):
            rel = os.path.relpath(real, tree)
            break
    else:
        return None
    for name, (folder, below) in PARTS.items():
        if rel.startswith(folder) and (below or "/" not in rel[len(folder):]):
            return name
    return os.path.dirname(rel) or "."


out = subprocess.run([ninja, "-C", build, "-t", "deps"], check=True, capture_output=True, text=True).stdout
checked, faults = {}, []
target = obj = None
for line in out.splitlines():
    head = re.match(r"^(\S.*?): #deps", line)
    if head:
        obj = head[1]
        m = re.search(r"CMakeFiles/([^/]+)\.dir/", obj)
        target = m[1] if m and m[1] in TARGETS else None
        if target:
            checked[target] = checked.get(target, 0) + 1
    elif target and line.startswith("    "):
        dep = line.strip()
        part = part_of(dep if os.path.isabs(dep) else os.path.join(build, dep))
        if part is not None and part not in TARGETS[target]:
            faults.append(f"{obj} ({target}) reads {dep}, of {part}")

for target, count in sorted(checked.items()):
    print(f"{target}: {count} object(s) checked")
for fault in faults:
    print("FAILED:", fault)
# The layer's parts and the program are always built; finding none of them
# means the deps log was not read, not that all is well.
missing = {"kit_platform", "kit_core", "sveglo_form", "kit_backend"} - set(checked)
if missing:
    print("FAILED: no compiled objects of", ", ".join(sorted(missing)))
sys.exit(1 if faults or missing else 0)
