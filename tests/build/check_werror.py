"""Warnings are errors in the builds we make (the default preset, which the
developers and the test suite use) and not in the builds others make: a
plain `cmake -S . -B x` and the package preset (scripts/package.sh), which
a distribution's newer compiler must get through. Each is configured afresh
in a temporary folder, and the compile line the program's own source gets
is read from compile_commands.json: our warnings are on in all three,
-Werror only in the first.

Usage: check_werror.py <source-dir>
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

source = os.path.realpath(sys.argv[1])
program = os.path.join(source, "app", "sveglo.cpp")


def compile_line(args, build):
    subprocess.run(["cmake", *args, "-B", build], cwd=source, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(build, "compile_commands.json")) as f:
        lines = [e["command"].split() for e in json.load(f) if os.path.realpath(e["file"]) == program]
    if len(lines) != 1:
        raise AssertionError(f"{len(lines)} compile lines for {program} in {build}")
    return lines[0]


work = tempfile.mkdtemp(prefix="sveglo-werror-")
failures = []
try:
    for name, args, werror in [("a plain configure", ["-S", source], False),
                               ("the package preset", ["--preset", "package"], False),
                               ("the default preset", ["--preset", "default"], True)]:
        line = compile_line(args, os.path.join(work, name.split()[-1]))
        has = "-Werror" in line
        print(f"{name}: {'-Werror' if has else 'no -Werror'}, {'with' if '-Wall' in line else 'WITHOUT'} -Wall")
        if "-Wall" not in line:
            failures.append(f"{name} compiles the program without our warnings")
        if has != werror:
            failures.append(f"{name} {'treats' if has else 'does not treat'} warnings as errors")
finally:
    shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
