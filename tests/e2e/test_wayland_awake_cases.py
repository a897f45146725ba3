"""Keep-awake on a living desktop: the cases where the services that hold
and confirm an idle inhibition are slow, restart, hand their names on, or
say more than they should, each staged against the stand-ins
(inhibit_standin.py) on a headless weston's private bus, which speak
GNOME's session manager, org.freedesktop.ScreenSaver as KWin does it (each
grant handed on to whoever serves powerdevil's PolicyAgent then),
powerdevil's PolicyAgent and the portal.

One table, one row per case; every row ends the same way: the session
itself (the stand-ins' GNOME session manager or PolicyAgent, asked by the
test) holds exactly one inhibition of ours, and the program has confirmed
it: one of its own questions after its last Inhibit named us. Then SIGTERM
ends it with 0.

    late grant            GNOME answers Inhibit only after the program has
                          given up and found nothing else: the grant is
                          kept and confirmed, not given back
    hand-over             org.freedesktop.ScreenSaver taken over by another
                          process in one NameOwnerChanged: the new owner is
                          asked
    restart in one batch  the ScreenSaver restarted while the program was
                          stopped, so that both owner changes come in one
                          read: the new owner is asked
    confirmer restarted   powerdevil's PolicyAgent restarted under a held
                          grant: the new one knows nothing of it until the
                          ScreenSaver is asked afresh
    foreign Response      a Response on the portal request's path from
                          another connection before the portal grants: not
                          believed
    another inhibition    another program holds an idle inhibition and
                          GNOME's own grant to us is hollow: the program
                          sees it is not ours, and takes the ScreenSaver's
    another one on KDE    powerdevil enforces another program's inhibition
                          from the start, so HasInhibition(4) says yes
                          before ours holds: only powerdevil's list naming
                          us counts
    nothing, then again   every inhibiting service leaves the bus while the
                          program runs: one line says nothing keeps the
                          session awake, not before its grace; a service
                          comes back: one line says it is kept awake again
    late grant, held      GNOME answers Inhibit only once the ScreenSaver's
                          grant holds: GNOME's is given back, not kept
    late and not ready    the ScreenSaver (KWin's, powerdevil holding) comes
                          up after the program has found nothing, and its
                          first calls fail as UnknownObject, then
                          UnknownMethod: asked again, never taken for a
                          refusal
    Plasma 6.7's powerdevil  the property ActiveInhibitions (a(ssssu)) is
                          offered and the deprecated ListInhibitions answers
                          aas: confirmed from the property, with no line on
                          stderr; a powerdevil with the aas list and no
                          property: confirmed from the list, quietly; and
                          another program's inhibition in the property
                          before ours: only ours counts

And the end of a session, a table of two stagings: the services leave the
bus and the compositor goes right after, once the program has read that
they left (as gnome-shell killed ends a GNOME session); and both read in
one wake. Either way the program ends with 0 without saying that nothing
keeps the session awake.

The figures (seconds from the row's action to the program's question that
confirmed it) go to stderr."""

import os
import re
import signal
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SVEGLO, wait_for  # noqa: E402
from inhibit_standin import (APP_NAME, DESKTOP_ID, REASON, calls, confirmed_after, settle, unready,  # noqa: E402
                             wait_call)
from westonrig import Weston  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "inhibit_standin.py")
NOTHING = "nothing keeps this Wayland session awake"
AGAIN = "this Wayland session is kept awake again"
GNOME = ("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager")
SCREENSAVER = "org.freedesktop.ScreenSaver"
POLICY = ("org.kde.Solid.PowerManagement.PolicyAgent", "/org/kde/Solid/PowerManagement/PolicyAgent",
          "org.kde.Solid.PowerManagement.PolicyAgent")


class Row:
    """What one row needs while it runs: the session, the stand-ins by
    label, the program and its bus name."""

    def __init__(self, test, weston):
        self.test, self.weston, self.standins, self.app, self.program = test, weston, {}, None, None

    def start(self, label, **modes):
        argv = ["/usr/bin/python3", self.weston.install(STANDIN)]
        argv += [f"--{k.replace('_', '-')}" + ("" if v is True else f"={v}") for k, v in modes.items()]
        proc = self.weston.start(argv, name=f"standin-{label}")
        self.test.addCleanup(proc.stop)
        proc.wait_output("ready", timeout=15, stream="stdout")
        self.standins[label] = proc
        return proc

    def stop(self, label, names):
        """Ends a stand-in and waits until its names have left the bus."""
        self.standins[label].stop()
        bus = self.weston.bus()
        for name in names:
            wait_for(lambda: not bus.name_has_owner(name), 10, f"{name} to leave the bus")

    def held(self, confirmer):
        """How many inhibitions of ours the session says it holds."""
        bus = self.weston.bus()
        if confirmer == "gnome":
            ids = [str(bus.call_blocking(GNOME[0], path, "org.gnome.SessionManager.Inhibitor", "GetAppId", "", (),
                                         timeout=10))
                   for path in bus.call_blocking(*GNOME, "GetInhibitors", "", (), timeout=10)]
            return sum(app in (DESKTOP_ID, APP_NAME) for app in ids)
        if not bus.call_blocking(*POLICY, "HasInhibition", "u", (4,), timeout=10):
            return 0
        listed = [(str(a), str(r)) for a, r in bus.call_blocking(*POLICY, "ListInhibitions", "", (), timeout=10)]
        return listed.count((APP_NAME, REASON))


def read_so_far(row):
    """Returns once the program has read everything the bus sent it before
    this call (a Ping queued behind it, answered by the program itself)."""
    row.weston.bus().call_blocking(row.program, "/", "org.freedesktop.DBus.Peer", "Ping", "", [], timeout=10)


def program_name(bus, pid):
    """The program's unique name on the bus."""
    for name in bus.list_names():
        if name.startswith(":") and int(bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                          "s", (name,), timeout=10)) == pid:
            return str(name)
    return None


# --- the rows' actions: each stages its case once the program holds (or
# has given up); returns the monotonic time the case began ---------------

def late_grant(row):
    err = row.app.wait_output(NOTHING, timeout=30)
    # A silence is said as one, a refusal as a refusal.
    row.test.assertIn("org.gnome.SessionManager did not answer within 5 s", err)
    row.test.assertIn("org.freedesktop.ScreenSaver refused it", err)
    began = time.monotonic()
    row.standins["desktop"].signal(signal.SIGUSR1)
    row.app.wait_output(AGAIN, timeout=30)
    return began


def first_confirmed(row):
    wait_for(lambda: confirmed_after(row.standins.values(), row.program), 30, "the first grant confirmed")


def hand_over(row):
    first_confirmed(row)
    began = time.monotonic()
    row.start("new", screensaver="accept", replace=True)
    return began


def restart_in_one_batch(row):
    first_confirmed(row)
    began = time.monotonic()
    row.app.signal(signal.SIGSTOP)
    try:
        row.stop("old", [SCREENSAVER])
        row.start("new", screensaver="accept")
    finally:
        row.app.signal(signal.SIGCONT)
    return began


def confirmer_restarted(row):
    first_confirmed(row)
    began = time.monotonic()
    row.stop("powerdevil", [POLICY[0]])
    row.start("powerdevil2", policyagent="holds", policy_delay=1)
    return began


def nothing_then_again(row):
    first_confirmed(row)
    before = time.monotonic()
    row.stop("desktop", [GNOME[0]])
    read_so_far(row)
    # The program read the loss after `before`: its line may be out only
    # once its grace could be over.
    if NOTHING in row.app.stderr():
        row.test.assertGreaterEqual(time.monotonic() - before, 5.0, row.app.stderr())
    err = row.app.wait_output(NOTHING, timeout=30)
    row.test.assertIn("org.gnome.SessionManager left the session bus", err)
    began = time.monotonic()
    row.start("back", gnome="accept")
    err = row.app.wait_output(AGAIN, timeout=30)
    row.test.assertEqual((err.count(NOTHING), err.count(AGAIN)), (1, 1), err)
    return began


def late_grant_while_held(row):
    # The ScreenSaver's grant holds once GNOME's wait is over.
    first_confirmed(row)
    desktop = row.standins["desktop"]
    row.test.assertEqual([c["method"] for c in calls(desktop) if c["service"] == "screensaver"
                          and c["sender"] == row.program], ["Inhibit"])
    desktop.signal(signal.SIGUSR1)
    wait_for(lambda: any(c["service"] == "gnome" and c["method"] == "Uninhibit" and c["args"] == [202]
                         and c["sender"] == row.program for c in calls(desktop)),
             30, "GNOME's late grant given back")
    return row.app.started


def late_and_not_ready(row):
    err = row.app.wait_output(NOTHING, timeout=30)
    row.test.assertIn("org.freedesktop.ScreenSaver is not on the session bus", err)
    began = time.monotonic()
    kwin = row.start("kwin", screensaver="accept", unready_calls=2)
    err = row.app.wait_output(AGAIN, timeout=30)
    row.test.assertEqual((err.count(NOTHING), err.count(AGAIN)), (1, 1), err)
    row.test.assertEqual(unready(kwin), [("screensaver", "Inhibit", row.program, "org.freedesktop.DBus.Error." + e)
                                         for e in ("UnknownObject", "UnknownMethod")])
    row.test.assertEqual([c["method"] for c in calls(kwin) if c["sender"] == row.program], ["Inhibit"])
    return began


def foreign_response(row):
    portal = row.standins["desktop"]
    asked = wait_call(portal, "portal", "Inhibit", timeout=30)
    token = asked["args"][2]["handle_token"]
    # Nobody can name the request before its handle is known.
    row.test.assertRegex(token, r"^kit_awake_[0-9a-f]{32}$")
    path = f"/org/freedesktop/portal/desktop/request/{row.program[1:].replace('.', '_')}/{token}"
    bus = row.weston.bus()
    began = time.monotonic()
    signal_message = dbus.lowlevel.SignalMessage(path, "org.freedesktop.portal.Request", "Response")
    signal_message.append(dbus.UInt32(2), dbus.Dictionary({}, signature="sv"))
    bus.send_message(signal_message)
    # Read by the program before the grant comes (one sender's messages
    # keep their order).
    bus.call_blocking(row.program, "/", "org.freedesktop.DBus.Peer", "Ping", "", [], timeout=10)
    portal.signal(signal.SIGUSR1)
    return began


def another_inhibition(row):
    return row.app.started


def powerdevil_names_us_quietly(row):
    # Plasma 6.7's powerdevil: its own property where it offers one, else
    # the list in either shape; confirmed without a line on stderr.
    began = row.app.started
    first_confirmed(row)
    powerdevil = row.standins["powerdevil"]
    offered = "--policy-property" in powerdevil.argv
    question = confirmed_after(row.standins.values(), row.program)[1]
    row.test.assertEqual(question["method"], "ActiveInhibitions" if offered else "ListInhibitions", question)
    settle(row.weston.bus(), powerdevil)
    said = row.app.stderr()
    row.test.assertNotIn("PolicyAgent", said)
    row.test.assertNotIn(" answered ", said)
    return began


ROWS = [
    # what, stand-ins to start before the program (label, modes), who
    # confirms, the action
    ("a late grant still wanted is kept and confirmed",
     [("desktop", dict(gnome="silent", screensaver="refuse"))], "gnome", late_grant),
    ("a hand-over of the ScreenSaver in one NameOwnerChanged",
     [("powerdevil", dict(policyagent="holds", policy_delay=1)), ("old", dict(screensaver="accept", replaceable=True))],
     "kde", hand_over),
    ("a restart of the ScreenSaver read in one batch",
     [("powerdevil", dict(policyagent="holds", policy_delay=1)), ("old", dict(screensaver="accept"))],
     "kde", restart_in_one_batch),
    ("the service that confirms the grant restarted",
     [("powerdevil", dict(policyagent="holds", policy_delay=1)), ("kwin", dict(screensaver="accept"))],
     "kde", confirmer_restarted),
    ("a portal Response from another sender",
     [("desktop", dict(gnome="refuse", screensaver="refuse", portal="silent", portal_app_id=DESKTOP_ID))],
     "gnome", foreign_response),
    ("another program's inhibition present, GNOME's own grant hollow",
     [("desktop", dict(gnome="hollow", screensaver="accept", foreign="org.gnome.Totem"))], "gnome",
     another_inhibition),
    ("another program's inhibition enforced by powerdevil before ours",
     [("powerdevil", dict(policyagent="holds", policy_delay=4, foreign="org.kde.elisa")),
      ("kwin", dict(screensaver="accept"))], "kde", another_inhibition),
    ("every service gone mid-run, then one back",
     [("desktop", dict(gnome="accept"))], "gnome", nothing_then_again),
    ("a late grant while another one holds is given back",
     [("desktop", dict(gnome="silent", screensaver="accept"))], "gnome", late_grant_while_held),
    ("Plasma 6.7's powerdevil: ActiveInhibitions offered, ListInhibitions answering aas",
     [("powerdevil", dict(policyagent="holds", policy_delay=1, policy_list="aas", policy_property=True)),
      ("kwin", dict(screensaver="accept"))], "kde", powerdevil_names_us_quietly),
    ("a powerdevil without ActiveInhibitions whose ListInhibitions answers aas",
     [("powerdevil", dict(policyagent="holds", policy_delay=1, policy_list="aas")),
      ("kwin", dict(screensaver="accept"))], "kde", powerdevil_names_us_quietly),
    ("another program's inhibition in Plasma 6.7's ActiveInhibitions before ours",
     [("powerdevil", dict(policyagent="holds", policy_delay=4, foreign="org.kde.elisa", policy_list="aas",
                          policy_property=True)),
      ("kwin", dict(screensaver="accept"))], "kde", another_inhibition),
    ("a ScreenSaver that comes late and is not ready at first",
     [("powerdevil", dict(policyagent="holds", policy_delay=1))], "kde", late_and_not_ready),
]


class AwakeCases(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.weston = Weston()

    @classmethod
    def tearDownClass(cls):
        cls.weston.close()

    def test_each_case_ends_held_and_confirmed(self):
        figures = []
        for what, standins, confirmer, act in ROWS:
            with self.subTest(what):
                try:
                    figures.append(f"{what}: {self.run_row(standins, confirmer, act):.1f} s")
                finally:
                    self.doCleanups()
        print("awake cases: " + "; ".join(figures), file=sys.stderr)

    def run_row(self, standins, confirmer, act):
        row = Row(self, self.weston)
        for label, modes in standins:
            row.start(label, **modes)
        row.app = self.weston.start([self.weston.install(SVEGLO)])
        self.addCleanup(row.app.stop)
        bus = self.weston.bus()
        row.program = wait_for(lambda: program_name(bus, row.app.pid), 15, "the program on the bus")
        began = act(row)

        last, confirmed = wait_for(lambda: confirmed_after(row.standins.values(), row.program, began), 40,
                                   "an Inhibit of the program's confirmed by its own question")
        took = confirmed["t"] - began
        # Held once, in the end: after a hand-over the old holder's release
        # may reach the PolicyAgent after the program's question was
        # answered, and the new grant holds after the PolicyAgent's delay.
        wait_for(lambda: row.held(confirmer) == 1, 10, "the session to hold the program's inhibition once")
        self.assertTrue(row.app.running(), row.app.stderr())
        # Nothing given back since to the process that granted it (the old
        # holder of a name handed on may log its release after the new
        # owner logs the request), by that service: another service of the
        # same process may have a late grant given back.
        holder = next(s for s in row.standins.values() if last in calls(s))
        released = [c for c in calls(holder) if c["sender"] == row.program and c["service"] == last["service"]
                    and c["method"] in ("Uninhibit", "UnInhibit", "Close") and c["t"] > last["t"]]
        self.assertEqual(released, [])
        row.app.signal(signal.SIGTERM)
        self.assertEqual(row.app.wait_exit(10), 0)
        return took

    def test_no_false_line_at_the_end_of_the_session(self):
        """The services go, then the compositor: exit 0, and no line that
        nothing keeps the session awake, however the two are read."""
        for what, modes, holder, staging in END_OF_SESSION:
            with self.subTest(what):
                try:
                    self.end_session(modes, holder, staging)
                finally:
                    self.doCleanups()

    def end_session(self, modes, holder, staging):
        weston = Weston()
        self.addCleanup(weston.close)
        row = Row(self, weston)
        row.start("desktop", **modes)
        row.app = weston.start([weston.install(SVEGLO)])
        self.addCleanup(row.app.stop)
        row.program = wait_for(lambda: program_name(weston.bus(), row.app.pid), 15, "the program on the bus")
        first_confirmed(row)
        self.assertEqual(confirmed_after(row.standins.values(), row.program)[0]["service"], holder)
        staging(row)
        self.assertEqual(row.app.wait_exit(10), 0)
        self.assertNotIn(NOTHING, row.app.stderr())
        self.assertIsNone(re.search(r"^sveglo: .*awake", row.app.stderr(), re.M), row.app.stderr())


def end_the_compositor(weston):
    weston.weston.terminate()
    weston.weston.wait(10)


def services_then_compositor(row):
    # As gnome-shell killed ends a GNOME session: the services leave the
    # bus, the program reads that, and the display goes right after.
    row.stop("desktop", ["org.freedesktop.portal.Desktop", GNOME[0], SCREENSAVER])
    read_so_far(row)
    end_the_compositor(row.weston)


def services_and_compositor_in_one_wake(row):
    # The program stopped meanwhile, so that it reads both in one wake.
    row.app.signal(signal.SIGSTOP)
    try:
        row.stop("desktop", ["org.freedesktop.portal.Desktop", GNOME[0], SCREENSAVER])
        end_the_compositor(row.weston)
    finally:
        row.app.signal(signal.SIGCONT)


END_OF_SESSION = [
    # what, the stand-in's modes, the service that holds, the staging
    ("a vanilla GNOME session's services leave, the compositor goes right after",
     dict(gnome="accept", screensaver="accept", portal="accept", portal_app_id=DESKTOP_ID), "gnome",
     services_then_compositor),
    ("the services and the compositor read in one wake",
     dict(gnome="refuse", screensaver="refuse", portal="accept", portal_app_id=DESKTOP_ID), "portal",
     services_and_compositor_in_one_wake),
]


if __name__ == "__main__":
    unittest.main(verbosity=2)
