"""Self-checks of what every rig's session does with the processes it
started, with no part of the program: a process of the session that has
ended and been reaped gives its pid back to the system, and once another
process holds that pid (pid_max is 32768 on these machines, and a parallel
suite goes round it in minutes), that process is not the session's: it is
not among the session's processes, and closing the session leaves it
running. The kernel hands out the pid after ns_last_pid next, so the test
gives the reaped pid to a process of its own on purpose (as root, as the
suite runs); where another process of the busy machine took that pid first,
it tries again with a new one."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rigbase import Session  # noqa: E402


def spawn_with_pid(pid, tries=10):
    """A `sleep` outside any session that holds `pid`, or None when it is
    taken or other processes kept taking it first."""
    for _ in range(tries):
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(pid - 1))
        proc = subprocess.Popen(["sleep", "60"])
        if proc.pid == pid:
            return proc
        proc.kill()
        proc.wait()
    return None


class StartedProcesses(unittest.TestCase):
    def test_a_reaped_pid_that_another_process_took_is_not_the_sessions(self):
        self.assertEqual(os.geteuid(), 0, "giving a pid on needs root")
        with Session() as session:
            tried = []
            for _ in range(20):
                gone = session.start(["true"], name="gone")
                self.assertEqual(gone.wait_exit(10), 0)
                tried.append(gone.pid)
                outsider = spawn_with_pid(gone.pid)
                if outsider is not None:
                    break
            self.assertIsNotNone(outsider, f"none of the pids {tried} could be given to another process")
            self.addCleanup(outsider.wait)
            self.addCleanup(outsider.kill)
            self.assertNotIn(outsider.pid, session.processes())
        self.assertIsNone(outsider.poll(), "closing the session ended a process of another")


if __name__ == "__main__":
    unittest.main()
