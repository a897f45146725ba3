"""An exception nobody catches still ends the program with a report on
stderr and SIGABRT, now that the handler is ours (linux_runtime.cpp), and
the program carries no symbol demangler, which is what it is ours for.

Usage: check_terminate.py <terminate_probe> <sveglo>
"""

import signal
import subprocess
import sys

probe, program = sys.argv[1], sys.argv[2]
cases = [
    ("exception", "terminate called after throwing an exception\n  what():  the probe's own exception\n"),
    ("other", "terminate called after throwing an exception that is not a std::exception\n"),
    ("none", "terminate called without an active exception\n"),
]
failures = []
for how, said in cases:
    r = subprocess.run([probe, how], capture_output=True, text=True, timeout=30)
    if r.returncode != -signal.SIGABRT or r.stderr != said:
        failures.append(f"{how}: ended {r.returncode}, said {r.stderr!r}; expected SIGABRT and {said!r}")

symbols = subprocess.run(["nm", program], capture_output=True, text=True, check=True).stdout
if "__cxa_demangle" in symbols:
    failures.append(f"{program} carries the runtime's demangler (__cxa_demangle)")

for f in failures:
    print(f)
if failures:
    sys.exit(1)
print(f"{len(cases)} ways of ending reported; no demangler in {program}")
