"""D-Bus helpers for the tray and session tests (python3-dbus, no main
loop needed): what a StatusNotifierWatcher lists, what an item shows, its
dbusmenu, hostile calls, and a record of NameOwnerChanged.

Every function takes a python3-dbus connection, usually `session.bus()` of
a rig (the test's own connection to the session's private bus), and
returns plain Python values (str, int, bool, bytes, list, dict, tuple),
never dbus.* wrappers, so tests compare them with ==.

Watcher
    WATCHER, WATCHER_PATH                  org.kde.StatusNotifierWatcher, its path
    registered_items(bus)                  RegisteredStatusNotifierItems, as stored
                                           ("service/path" or "service")
    watcher_property(bus, name)            any watcher property
    split_item(entry)                      ("service", "/path") of a listed entry;
                                           the path is /StatusNotifierItem when
                                           the entry has none
    is_item_of(bus, entry, service)        the entry is the item that owns the
                                           well-known name `service` (listed
                                           under it or its unique name)
    wait_item(bus, predicate=None, timeout=5)  the first listed entry for which
                                           predicate(entry) holds (any entry when
                                           None); waits for it

Item
    item_properties(bus, service, path="/StatusNotifierItem")
                                           GetAll("org.kde.StatusNotifierItem")
    item_property(bus, service, name, path=...)
    icon_pixmaps(props)                    [(w, h, bytes ARGB32 big-endian), ...]
    pixmap_rgba(w, h, data)                that pixmap as a harness.Image-like
                                           RGB image plus alpha list
    call_item(bus, service, method, *args, signature=None, path=...)

dbusmenu (com.canonical.dbusmenu)
    get_layout(bus, service, menu_path, parent=0, depth=-1, names=())
        -> (revision, Node); Node has .id, .props (dict), .children (list of
        Node); Node.walk() yields every node below, itself first;
        Node.find(label) the first node whose "label" is that text
    menu_event(bus, service, menu_path, item_id, event="clicked", data=0,
               timestamp=0)                Event; returns None or raises
    about_to_show(bus, service, menu_path, item_id) -> bool (needUpdate)
    menu_property(bus, service, menu_path, name)  Version, Status, ...

Hostile calls
    int_variant(n)                         an int32 in a variant (Event's data)
    raw_call(bus, service, path, interface, method, signature, args,
             timeout=5) -> ("ok", reply) or ("error", dbus error name, message)
        sends exactly the signature and arguments given (wrong ones too),
        so a test asserts the error or the ignoring, then that the peer is
        still on the bus and still answering.
    HOSTILE_MENU_CALLS                     a table of (label, method,
                                           signature, args) against dbusmenu:
                                           unknown ids, wrong signatures, huge
                                           values, events on a disabled item
    HOSTILE_ITEM_CALLS                     the same against the item

Names
    name_owner(bus, name) -> unique name or None
    wait_name(bus, name, present=True, timeout=5)
    NameWatch(bus_address, calls=(), signals=())
                                           records NameOwnerChanged from the
        moment it returns (it runs dbus-monitor and syncs on a name of its
        own): .changes() -> [(name, old, new, monotonic time)],
        .wait(name, appeared=None|True|False, timeout) -> that change,
        .stop(). Use it as a context manager.
        With `calls` (interface names) it records the method calls made to
        those interfaces too, whoever makes them, and with `signals` the
        signals they send: .calls() / .signals() -> [Message], and
        .wait_call(member, after=0, timeout) / .wait_signal(...) -> the
        first (after `after`) of that member.
        Message has .member, .sender, .destination, .path, .args (the
        values dbus-monitor prints: str, int, bool; containers as None),
        .time.
"""

import os
import subprocess
import threading
import time

import dbus

from harness import Image, wait_for

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def plain(value):
    """python3-dbus values as plain Python ones."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.ByteArray):
        return bytes(value)
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(int(b) for b in value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return tuple(plain(v) for v in value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {plain(k): plain(v) for k, v in value.items()}
    return value


def _get(bus, service, path, interface, name, timeout=5):
    return plain(bus.call_blocking(service, path, PROPS, "Get", "ss", (interface, name), timeout=timeout))


def _get_all(bus, service, path, interface, timeout=5):
    return plain(bus.call_blocking(service, path, PROPS, "GetAll", "s", (interface,), timeout=timeout))


# --- the watcher ----------------------------------------------------------------

def watcher_property(bus, name):
    return _get(bus, WATCHER, WATCHER_PATH, WATCHER, name)


def watcher_ready(bus):
    """The watcher's unique name once it reports a registered host, else None."""
    owner = name_owner(bus, WATCHER)
    if owner is None:
        return None
    try:
        return owner if _get(bus, owner, WATCHER_PATH, WATCHER, "IsStatusNotifierHostRegistered") else None
    except dbus.DBusException:
        return None


def registered_items(bus):
    try:
        return watcher_property(bus, "RegisteredStatusNotifierItems")
    except dbus.DBusException as e:
        if e.get_dbus_name() in ("org.freedesktop.DBus.Error.ServiceUnknown",
                                 "org.freedesktop.DBus.Error.NameHasNoOwner"):
            return []
        raise


def split_item(entry):
    """Watchers store "service/path" (swaybar, xfce4-panel, KDE),
    "service@path" (GNOME's AppIndicator extension) or the service alone."""
    i = entry.find("/")
    if i < 0:
        return entry, "/StatusNotifierItem"
    return entry[:i].rstrip("@"), entry[i:]


def is_item_of(bus, entry, service):
    """Whether a listed entry is the item shown under the well-known name
    `service`: an item registered by its path is listed under its
    connection's unique name."""
    name = split_item(entry)[0]
    return name == service or name == name_owner(bus, service)


def wait_item(bus, predicate=None, timeout=5):
    def found():
        for entry in registered_items(bus):
            if predicate is None or predicate(entry):
                return entry
        return None
    return wait_for(found, timeout, "an item registered with the watcher")


# --- the item --------------------------------------------------------------------

def item_properties(bus, service, path="/StatusNotifierItem"):
    return _get_all(bus, service, path, ITEM_IFACE)


def item_property(bus, service, name, path="/StatusNotifierItem"):
    return _get(bus, service, path, ITEM_IFACE, name)


def icon_pixmaps(props):
    """IconPixmap as [(width, height, ARGB32 bytes in network order)]."""
    return [(w, h, bytes(data)) for w, h, data in props.get("IconPixmap", [])]


def pixmap_rgba(width, height, data):
    """(Image of the RGB values, list of alpha values) of one pixmap."""
    if len(data) != 4 * width * height:
        raise AssertionError(f"a {width}x{height} pixmap has {len(data)} bytes, not {4 * width * height}")
    rgb = bytearray()
    alpha = []
    for i in range(0, len(data), 4):
        alpha.append(data[i])
        rgb += data[i + 1:i + 4]
    return Image(width, height, bytes(rgb)), alpha


def call_item(bus, service, method, *args, signature=None, path="/StatusNotifierItem", timeout=5):
    return plain(bus.call_blocking(service, path, ITEM_IFACE, method, signature, args, timeout=timeout))


# --- dbusmenu --------------------------------------------------------------------

class Node:
    def __init__(self, raw):
        ident, props, children = raw
        self.id = int(ident)
        self.props = plain(props)
        self.children = [Node(plain(c)) for c in children]

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def find(self, label):
        for node in self.walk():
            if node.props.get("label") == label:
                return node
        return None

    def __repr__(self):
        return f"Node({self.id}, {self.props}, {self.children})"


def get_layout(bus, service, menu_path, parent=0, depth=-1, names=(), timeout=5):
    revision, layout = bus.call_blocking(service, menu_path, MENU_IFACE, "GetLayout", "iias",
                                         (parent, depth, dbus.Array(names, signature="s")), timeout=timeout)
    return int(revision), Node(layout)


def menu_event(bus, service, menu_path, item_id, event="clicked", data=None, timestamp=0, timeout=5):
    data = dbus.Int32(0, variant_level=1) if data is None else data
    bus.call_blocking(service, menu_path, MENU_IFACE, "Event", "isvu", (item_id, event, data, timestamp),
                      timeout=timeout)


def about_to_show(bus, service, menu_path, item_id, timeout=5):
    return bool(bus.call_blocking(service, menu_path, MENU_IFACE, "AboutToShow", "i", (item_id,),
                                  timeout=timeout))


def menu_property(bus, service, menu_path, name):
    return _get(bus, service, menu_path, MENU_IFACE, name)


# --- hostile calls ----------------------------------------------------------------

def raw_call(bus, service, path, interface, method, signature, args, timeout=5):
    """Sends the call with exactly this signature; ("ok", reply) or
    ("error", name, message). A peer that does not answer within `timeout`
    gives ("error", "org.freedesktop.DBus.Error.NoReply", ...)."""
    try:
        reply = bus.call_blocking(service, path, interface, method, signature, tuple(args), timeout=timeout)
        return ("ok", plain(reply))
    except dbus.DBusException as e:
        return ("error", e.get_dbus_name(), e.get_dbus_message())


_HUGE = "x" * (1 << 20)
def int_variant(value):
    """An int32 wrapped in a variant, as Event's data."""
    return dbus.Int32(value, variant_level=1)


_V = int_variant

# (label, method, signature, args). A sound peer answers each with an error
# or ignores it, and stays on the bus.
HOSTILE_MENU_CALLS = [
    ("GetLayout of an unknown id", "GetLayout", "iias", (987654, -1, [])),
    ("GetLayout of a negative id", "GetLayout", "iias", (-5, -1, [])),
    ("GetLayout with a huge depth", "GetLayout", "iias", (0, 2**31 - 1, [])),
    ("GetLayout with huge property names", "GetLayout", "iias", (0, -1, [_HUGE, "label" * 1000])),
    ("GetLayout without arguments", "GetLayout", "", ()),
    ("GetLayout with strings", "GetLayout", "sss", ("a", "b", "c")),
    ("Event on an unknown id", "Event", "isvu", (424242, "clicked", _V(0), 0)),
    ("Event on the minimum id", "Event", "isvu", (-2**31, "clicked", _V(0), 0)),
    ("Event of an unknown kind", "Event", "isvu", (0, "exploded", _V(0), 0)),
    ("Event with a huge kind", "Event", "isvu", (0, _HUGE, _V(0), 0)),
    ("Event with a huge timestamp", "Event", "isvu", (0, "hovered", _V(0), 2**32 - 1)),
    ("Event without its variant", "Event", "isu", (0, "clicked", 0)),
    ("Event with swapped arguments", "Event", "sivu", ("clicked", 1, _V(0), 0)),
    ("EventGroup of unknown ids", "EventGroup", "a(isvu)", ([(424242, "clicked", _V(0), 0)] * 100,)),
    ("EventGroup with a wrong struct", "EventGroup", "a(ii)", ([(1, 2)],)),
    ("AboutToShow of an unknown id", "AboutToShow", "i", (424242,)),
    ("AboutToShow with a string", "AboutToShow", "s", ("0",)),
    ("AboutToShowGroup of many unknown ids", "AboutToShowGroup", "ai", (list(range(100000, 110000)),)),
    ("GetGroupProperties of unknown ids", "GetGroupProperties", "aias", ([424242, -1], [])),
    ("GetProperty of an unknown id", "GetProperty", "is", (424242, "label")),
    ("GetProperty of an unknown name", "GetProperty", "is", (0, _HUGE)),
    ("An unknown method", "Explode", "", ()),
]

HOSTILE_ITEM_CALLS = [
    ("ContextMenu with strings", "ContextMenu", "ss", ("x", "y")),
    ("ContextMenu far away", "ContextMenu", "ii", (2**31 - 1, -2**31)),
    ("Activate without arguments", "Activate", "", ()),
    ("SecondaryActivate with extremes", "SecondaryActivate", "ii", (-2**31, 2**31 - 1)),
    ("Scroll with a huge orientation", "Scroll", "is", (2**31 - 1, _HUGE)),
    ("Scroll with a wrong signature", "Scroll", "ii", (1, 2)),
    ("ProvideXdgActivationToken with a huge token", "ProvideXdgActivationToken", "s", (_HUGE,)),
    ("An unknown method", "Explode", "", ()),
]


# --- names ------------------------------------------------------------------------

def name_owner(bus, name):
    try:
        return str(bus.get_name_owner(name))
    except dbus.DBusException:
        return None


def wait_name(bus, name, present=True, timeout=5):
    what = f"{name} to {'appear on' if present else 'leave'} the bus"
    if present:
        return wait_for(lambda: name_owner(bus, name), timeout, what)
    wait_for(lambda: name_owner(bus, name) is None, timeout, what)
    return None


class Message:
    def __init__(self, kind, header):
        self.kind = kind
        fields = dict(f.split("=", 1) for f in header.replace(";", "").split() if "=" in f)
        self.member = fields.get("member")
        self.sender = fields.get("sender")
        self.destination = fields.get("destination")
        self.path = fields.get("path")
        self.interface = fields.get("interface")
        self.args = []
        self.time = time.monotonic()

    def add(self, line):
        """One argument line of dbus-monitor's output (top level only)."""
        if not line.startswith("   ") or line.startswith("    "):
            return
        kind, _, value = line.strip().partition(" ")
        if kind == "string":
            self.args.append(value[1:-1])
        elif kind in ("int16", "int32", "int64", "uint16", "uint32", "uint64", "byte"):
            self.args.append(int(value))
        elif kind == "boolean":
            self.args.append(value == "true")
        else:
            self.args.append(None)

    def __repr__(self):
        return f"{self.kind} {self.member}{tuple(self.args)} {self.sender}->{self.destination}"


class NameWatch:
    """NameOwnerChanged on a bus, recorded by dbus-monitor (and the calls
    and signals of the interfaces asked for)."""

    _seq = 0

    def __init__(self, bus_address, timeout=10, calls=(), signals=()):
        self._changes = []
        self._messages = []
        self._lock = threading.Lock()
        rules = ["type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                 "member='NameOwnerChanged'"]
        rules += [f"type='method_call',interface='{i}'" for i in calls]
        rules += [f"type='signal',interface='{i}'" for i in signals]
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--address", bus_address, *rules],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        # Take a name of our own, again and again until the monitor reports
        # one: from then on nothing is missed.
        NameWatch._seq += 1
        sync = f"org.sveglo.RigSync.p{os.getpid()}n{NameWatch._seq}"
        bus = dbus.bus.BusConnection(bus_address)
        try:
            def seen():
                if any(c[0] == sync for c in self.changes()):
                    return True
                bus.release_name(sync)
                bus.request_name(sync)
                return False
            bus.request_name(sync)
            try:
                wait_for(seen, timeout, "dbus-monitor to start", step=0.05)
            except AssertionError:
                self.stop()
                raise
        finally:
            bus.close()

    def _read(self):
        args, in_signal, message = [], False, None
        for line in self.proc.stdout:
            if line.startswith(("signal ", "method call ", "method return ", "error ")):
                in_signal = line.startswith("signal ") and "member=NameOwnerChanged" in line
                args = []
                message = None
                if line.startswith(("method call ", "signal ")) and not in_signal:
                    message = Message("call" if line.startswith("method call ") else "signal", line)
                    with self._lock:
                        self._messages.append(message)
            elif message is not None:
                with self._lock:
                    message.add(line.rstrip("\n"))
            elif in_signal and line.startswith("   string "):
                args.append(line.strip()[len('string "'):-1])
                if len(args) == 3:
                    with self._lock:
                        self._changes.append((args[0], args[1], args[2], time.monotonic()))
                    in_signal = False

    def changes(self):
        with self._lock:
            return list(self._changes)

    def calls(self, member=None):
        with self._lock:
            return [m for m in self._messages if m.kind == "call" and member in (None, m.member)]

    def signals(self, member=None):
        with self._lock:
            return [m for m in self._messages if m.kind == "signal" and member in (None, m.member)]

    def wait_call(self, member, after=0, timeout=5):
        return wait_for(lambda: (self.calls(member)[after:] or [None])[0], timeout, f"a call of {member}")

    def wait_signal(self, member, after=0, timeout=5):
        return wait_for(lambda: (self.signals(member)[after:] or [None])[0], timeout, f"the signal {member}")

    def wait(self, name, appeared=None, timeout=5, after=0):
        """The first change of `name` (after the first `after` of them):
        appeared=True wants a new owner, False the owner gone."""
        def found():
            seen = [c for c in self.changes() if c[0] == name
                    and (appeared is None or bool(c[2]) == appeared)]
            return seen[after] if len(seen) > after else None
        return wait_for(found, timeout, f"NameOwnerChanged for {name}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
