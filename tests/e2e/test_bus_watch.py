"""Following who owns a name on the session bus (NameWatch, through
busprobe): the first answer, each change the bus daemon reports, nothing
that another peer claims, one last word when the bus goes; and a bus whose
policy refuses every match, which costs the watching only: the connection
stays up, and stderr names what could not be watched."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbus  # noqa: E402
import dbus.lowlevel  # noqa: E402

from busrig import Probe, PrivateBus  # noqa: E402
from harness import Desktop, wait_for  # noqa: E402

NAME = "org.sveglo.Watched"


def owner_lines(probe):
    return [line for line in probe.lines if line.startswith(f"owner {NAME} ")]


class NameWatchTest(unittest.TestCase):
    def test_follows_the_owner_as_the_daemon_reports_it(self):
        with Desktop() as desk, PrivateBus(desk.home) as bus:
            conn = bus.connection()
            probe = Probe(desk, ["watch", NAME], bus.address)
            probe.wait_line(f"owner {NAME} -")
            probe.wait_line("named")
            me = conn.get_unique_name()

            # Another peer's word on the name is not the daemon's.
            forged = dbus.lowlevel.SignalMessage("/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                 "NameOwnerChanged")
            forged.append(NAME, "", ":1.999", signature="sss")
            forged.set_destination(conn.get_name_owner("org.sveglo.BusProbe"))
            conn.send_message(forged)

            conn.request_name(NAME)
            probe.wait_line(f"owner {NAME} {me}")
            conn.release_name(NAME)
            wait_for(lambda: len(owner_lines(probe)) == 3, 20, "the name's release")
            self.assertEqual(owner_lines(probe), [f"owner {NAME} -", f"owner {NAME} {me}", f"owner {NAME} -"])

            # Taken again, then the bus dies: one last word, "nobody".
            conn.request_name(NAME)
            wait_for(lambda: len(owner_lines(probe)) == 4, 20, "the name taken again")
            bus.kill()
            wait_for(lambda: len(owner_lines(probe)) == 5, 20, "the word that the bus is gone")
            self.assertEqual(owner_lines(probe)[-1], f"owner {NAME} -")
            self.assertIsNone(probe.proc.poll(), "the probe outlives its bus")
            self.assertEqual(probe.stop(), 0)
            self.assertEqual(len(owner_lines(probe)), 5, probe.lines)
            self.assertIn("session bus", probe.stderr())

    def test_a_refused_match_leaves_the_connection_up(self):
        with Desktop() as desk, PrivateBus(desk.home, deny_add_match=True) as bus:
            conn = bus.connection()
            conn.request_name(NAME)
            probe = Probe(desk, ["watch", NAME, "org.sveglo.Nobody"], bus.address)
            # The answers still come, and after them the connection takes a
            # name and keeps it.
            probe.wait_line(f"owner {NAME} {conn.get_unique_name()}")
            probe.wait_line("owner org.sveglo.Nobody -")
            probe.wait_line("named")
            err = probe.stderr()
            for name in (NAME, "org.sveglo.Nobody"):
                lines = [line for line in err.splitlines() if f"who owns {name}" in line]
                self.assertEqual(len(lines), 1, err)
                self.assertIn("refused", lines[0])
                self.assertIn("org.freedesktop.DBus.Error.AccessDenied", lines[0])
            self.assertNotIn("lost", err)
            probe_name = conn.get_name_owner("org.sveglo.BusProbe")
            self.assertIn(probe_name, [str(n) for n in conn.list_names()])
            self.assertEqual(probe.stop(), 0)

    def test_without_a_bus_the_answer_is_nobody(self):
        with Desktop() as desk:
            probe = Probe(desk, ["watch", NAME], None)
            probe.wait_line(f"owner {NAME} -")
            self.assertEqual(probe.stop(), 0)
            self.assertEqual(owner_lines(probe), [f"owner {NAME} -"])
            self.assertNotIn("named", probe.lines)


if __name__ == "__main__":
    unittest.main()
