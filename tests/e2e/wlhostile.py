#!/usr/bin/python3
"""A small Wayland compositor over the raw wire protocol, for the faults a
real compositor will not stage on request: an output withdrawn while the
splash is up, the display closed, a buffer refused with a protocol error,
a configure of 0x0 or of a huge size, no configure at all.

    /usr/bin/python3 wlhostile.py SOCKET [--shell layer|xdg]
                                         [--configure normal|zero|huge|never]
                                         [--refuse-buffer [first|later|behind]]
                                         [--menu closed|zero|huge|never]
                                         [--scale N]
                                         [--greeting hangup|silent|garbage]

It listens on SOCKET (a path; the client's WAYLAND_DISPLAY may be that
path, or its name in XDG_RUNTIME_DIR) and serves any number of clients.
It offers what a compositor of that kind offers for a splash:
  layer   (sway, KWin) wl_compositor 5, wl_shm 1, wl_output 4, wl_seat 5
          without devices, xdg_wm_base 3 and zwlr_layer_shell_v1 4;
  xdg     (Mutter) the same without the layer shell.
and no virtual pointer, so a client that keeps the session awake does it
over the session bus.

Configures. A layer surface is configured at the size the client set,
or the output's between two edges it is anchored to (normal), 0x0 (zero: "decide yourself", which the protocol allows), or
100000x100000 (huge: a buffer of that size would be 40 GB); a toplevel
with 0x0 (normal and zero: Mutter's own first configure), or
100000x100000 (huge). With `never` no surface is ever configured.

--menu gives the layer surfaces anchored to an edge (a popup menu put at
a point by its margins, and the surface over the whole output beneath
it) a fault of their own, whatever --configure says of the others:
closed (`closed` at once, in place of the first configure), zero (a
configure of 0x0, which leaves the size to a client that has one, and is
nonsense for one anchored to every edge), huge (100000x100000) or never
(no configure).

--refuse-buffer answers the first wl_shm_pool.create_buffer (first) or
the first after the client's first commit of a buffer (later: a buffer of
a new size, say after the scale changed) with the protocol error a
compositor sends for a size it refuses (wl_shm invalid_stride), and closes
that client's connection, as libwayland-server does after an error.
With `behind` it refuses as with `later`, but first shuts the socket for
reading and sends a configure of each configured surface, and sends the
error only once the client has read those (nothing it sent is left
unread): a client that draws on that configure writes to a compositor
that has stopped reading before it has heard why (EPIPE), as when the
compositor's events queued before the error are read apart from it.

--greeting stages a compositor that never gets as far as its globals:
it accepts each connection and then hangs up at once (hangup), reads
what the client sends and never answers (silent), or answers it with
bytes that are no Wayland message (garbage: a header whose size is
shorter than a header).

Signals stage what comes later:
  SIGHUP     the output's scale becomes 2 (wl_output.scale and done)
  SIGUSR1    the output goes: each mapped surface gets wl_surface.leave,
             each layer surface `closed`, and the registry global_remove
  SIGUSR2    the display goes: every connection and the socket are closed,
             and the server ends
  SIGTERM    ends it

Everything it sees is one JSON line on stdout: {"event": "ready"} once it
listens, then "connected", "bind" (interface, version), "initial" (role,
anchor: a surface's first commit, with no buffer), "configure" (role,
width, height, anchor), "commit" (role, width, height, stride, scale,
corner: the colour of the buffer's bottom right pixel as [r, g, b], acked:
whether the configure was acknowledged first, anchor: a layer surface's
edges), "closed-surface" (role, anchor: a surface closed by --menu
closed), "refused", "withdrawn",
"rescaled", "closed", "disconnected", and "violation" (text) for a request the
protocol forbids (a buffer before the first configure, a commit of a
buffer outside its pool, a stride shorter than the width). It never
exits on what a client sends; a message it cannot parse ends that one
connection with a "violation".
"""

import argparse
import array
import fcntl
import json
import mmap
import os
import select
import signal
import socket
import struct
import sys
import termios
import time

HUGE = 100000

# Requests of every interface offered: (name, signature). Signature letters
# as libwayland's: i int, u uint, f fixed, s string, o object, n new_id
# (with the new object's interface after a colon), a array, h fd; a "?"
# before a letter makes it nullable. wl_registry.bind's new_id carries its
# interface and version on the wire ("N").
REQUESTS = {
    "wl_display": [("sync", "n:wl_callback"), ("get_registry", "n:wl_registry")],
    "wl_registry": [("bind", "u N")],
    "wl_compositor": [("create_surface", "n:wl_surface"), ("create_region", "n:wl_region")],
    "wl_shm": [("create_pool", "n:wl_shm_pool h i")],
    "wl_shm_pool": [("create_buffer", "n:wl_buffer i i i i u"), ("destroy", ""), ("resize", "i")],
    "wl_buffer": [("destroy", "")],
    "wl_surface": [("destroy", ""), ("attach", "?o i i"), ("damage", "i i i i"), ("frame", "n:wl_callback"),
                   ("set_opaque_region", "?o"), ("set_input_region", "?o"), ("commit", ""),
                   ("set_buffer_transform", "i"), ("set_buffer_scale", "i"), ("damage_buffer", "i i i i"),
                   ("offset", "i i")],
    "wl_region": [("destroy", ""), ("add", "i i i i"), ("subtract", "i i i i")],
    "wl_output": [("release", "")],
    "wl_seat": [("get_pointer", "n:wl_pointer"), ("get_keyboard", "n:wl_keyboard"), ("get_touch", "n:wl_touch"),
                ("release", "")],
    "wl_pointer": [("set_cursor", "u ?o i i"), ("release", "")],
    "wl_keyboard": [("release", "")],
    "wl_touch": [("release", "")],
    "wl_callback": [],
    "xdg_wm_base": [("destroy", ""), ("create_positioner", "n:xdg_positioner"),
                    ("get_xdg_surface", "n:xdg_surface o"), ("pong", "u")],
    "xdg_positioner": [("destroy", ""), ("set_size", "i i"), ("set_anchor_rect", "i i i i"), ("set_anchor", "u"),
                       ("set_gravity", "u"), ("set_constraint_adjustment", "u"), ("set_offset", "i i"),
                       ("set_reactive", ""), ("set_parent_size", "i i"), ("set_parent_configure", "u")],
    "xdg_surface": [("destroy", ""), ("get_toplevel", "n:xdg_toplevel"), ("get_popup", "n:xdg_popup ?o o"),
                    ("set_window_geometry", "i i i i"), ("ack_configure", "u")],
    "xdg_toplevel": [("destroy", ""), ("set_parent", "?o"), ("set_title", "s"), ("set_app_id", "s"),
                     ("show_window_menu", "o u i i"), ("move", "o u"), ("resize", "o u u"),
                     ("set_max_size", "i i"), ("set_min_size", "i i"), ("set_maximized", ""),
                     ("unset_maximized", ""), ("set_fullscreen", "?o"), ("unset_fullscreen", ""),
                     ("set_minimized", "")],
    "xdg_popup": [("destroy", ""), ("grab", "o u"), ("reposition", "o u")],
    "zwlr_layer_shell_v1": [("get_layer_surface", "n:zwlr_layer_surface_v1 o ?o u s"), ("destroy", "")],
    "zwlr_layer_surface_v1": [("set_size", "u u"), ("set_anchor", "u"), ("set_exclusive_zone", "i"),
                              ("set_margin", "i i i i"), ("set_keyboard_interactivity", "u"), ("get_popup", "o"),
                              ("ack_configure", "u"), ("destroy", ""), ("set_layer", "u")],
}
DESTRUCTORS = {("wl_shm_pool", "destroy"), ("wl_buffer", "destroy"), ("wl_surface", "destroy"),
               ("wl_region", "destroy"), ("wl_output", "release"), ("wl_seat", "release"),
               ("wl_pointer", "release"), ("wl_keyboard", "release"), ("wl_touch", "release"),
               ("xdg_wm_base", "destroy"), ("xdg_positioner", "destroy"), ("xdg_surface", "destroy"),
               ("xdg_toplevel", "destroy"), ("xdg_popup", "destroy"), ("zwlr_layer_shell_v1", "destroy"),
               ("zwlr_layer_surface_v1", "destroy")}

WL_SHM_FORMAT_ARGB8888, WL_SHM_FORMAT_XRGB8888 = 0, 1
WL_SHM_ERROR_INVALID_STRIDE = 1


def say(event, **fields):
    print(json.dumps({"event": event, **fields}), flush=True)


class Malformed(Exception):
    pass


def pack_string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def pack_array(data):
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


class Client:
    def __init__(self, server, sock):
        self.server, self.sock = server, sock
        self.objects = {1: "wl_display"}
        self.buffer = b""
        self.fds = []
        self.serial = 0
        self.pools = {}      # id -> [fd, size]
        self.buffers = {}    # id -> (pool, offset, width, height, stride, format)
        self.surfaces = {}   # id -> dict(pending buffer, scale, role, ...)
        self.roles = {}      # role object id -> surface id
        self.registries = []
        self.outputs = []    # bound wl_output ids
        self.refused = False
        self.committed = False   # a buffer has been committed
        self.open = True

    # --- wire ---------------------------------------------------------------
    def send(self, obj, opcode, payload=b""):
        if not self.open:
            return
        try:
            self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload)
        except OSError:
            self.close()

    def read(self):
        try:
            data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_LEN(64 * 4))
        except OSError:
            data, ancillary = b"", []
        for level, kind, raw in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds = array.array("i")
                fds.frombytes(raw[:len(raw) - len(raw) % fds.itemsize])
                self.fds.extend(fds)
        if not data:
            say("disconnected")
            self.close()
            return
        self.buffer += data
        try:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size, opcode = word >> 16, word & 0xFFFF
                if size < 8 or size % 4:
                    raise Malformed(f"a message of {size} bytes")
                if len(self.buffer) < size:
                    break
                payload, self.buffer = self.buffer[8:size], self.buffer[size:]
                self.request(obj, opcode, payload)
                if not self.open:
                    return
        except (Malformed, struct.error, IndexError, UnicodeDecodeError) as e:
            say("violation", text=f"unreadable request: {e}")
            self.close()

    def parse(self, signature, payload):
        args, pos = [], 0
        for code in signature.split():
            nullable = code.startswith("?")
            code = code.lstrip("?")
            kind = code[0]
            if kind in "iuofn":
                (value,) = struct.unpack_from("<i" if kind in "if" else "<I", payload, pos)
                pos += 4
                if kind == "o" and value == 0 and not nullable:
                    raise Malformed("a null object where one is required")
                args.append(value)
            elif kind in "sa":
                (length,) = struct.unpack_from("<I", payload, pos)
                pos += 4
                data = payload[pos:pos + length]
                if len(data) != length:
                    raise Malformed("a string or array past the message's end")
                pos += length + (-length % 4)
                args.append(data[:-1].decode() if kind == "s" and length else data)
            elif kind == "N":
                (length,) = struct.unpack_from("<I", payload, pos)
                pos += 4
                interface = payload[pos:pos + length - 1].decode()
                pos += length + (-length % 4)
                version, ident = struct.unpack_from("<II", payload, pos)
                pos += 8
                args += [interface, version, ident]
            elif kind == "h":
                if not self.fds:
                    raise Malformed("a descriptor was announced but none came")
                args.append(self.fds.pop(0))
        return args

    # --- requests -------------------------------------------------------------
    def request(self, obj, opcode, payload):
        interface = self.objects.get(obj)
        if interface is None:
            raise Malformed(f"a request to unknown object {obj}")
        table = REQUESTS[interface]
        if opcode >= len(table):
            raise Malformed(f"{interface} has no request {opcode}")
        name, signature = table[opcode]
        args = self.parse(signature, payload)
        for code, value in zip(signature.split(), args):
            if code.startswith("n:"):
                self.objects[value] = code[2:]
        handler = getattr(self, f"on_{interface}_{name}", None)
        if handler:
            handler(obj, *args)
        if (interface, name) in DESTRUCTORS:
            self.objects.pop(obj, None)
            self.send(1, 1, struct.pack("<I", obj))  # wl_display.delete_id

    def on_wl_display_sync(self, obj, callback):
        self.done(callback)

    def done(self, callback):
        self.send(callback, 0, struct.pack("<I", self.next_serial()))
        self.objects.pop(callback, None)
        self.send(1, 1, struct.pack("<I", callback))

    def next_serial(self):
        self.serial += 1
        return self.serial

    def on_wl_display_get_registry(self, obj, registry):
        self.registries.append(registry)
        for name, (interface, version) in self.server.globals.items():
            self.send(registry, 0, struct.pack("<I", name) + pack_string(interface) + struct.pack("<I", version))

    def on_wl_registry_bind(self, obj, name, interface, version, ident):
        offered = self.server.globals.get(name)
        if offered is None or offered[0] != interface or not 1 <= version <= offered[1]:
            say("violation", text=f"bind of {interface} v{version} to global {name}, which offers {offered}")
            self.error(obj, 0, f"invalid bind of {interface}")
            return
        self.objects[ident] = interface
        say("bind", interface=interface, version=version)
        if interface == "wl_shm":
            for fmt in (WL_SHM_FORMAT_ARGB8888, WL_SHM_FORMAT_XRGB8888):
                self.send(ident, 0, struct.pack("<I", fmt))
        elif interface == "wl_output":
            self.outputs.append((ident, version))
            self.send(ident, 0, struct.pack("<iiiii", 0, 0, 340, 190, 0) + pack_string("Hostile")
                      + pack_string("Stand-in") + struct.pack("<i", 0))
            self.send(ident, 1, struct.pack("<Iiii", 3, self.server.width, self.server.height, 60000))
            if version >= 2:
                self.send(ident, 3, struct.pack("<i", self.server.scale))
            if version >= 4:
                self.send(ident, 4, pack_string("HOSTILE-1"))
                self.send(ident, 5, pack_string("A compositor that stages faults"))
            if version >= 2:
                self.send(ident, 2)
        elif interface == "wl_seat":
            self.send(ident, 0, struct.pack("<I", 0))
            if version >= 2:
                self.send(ident, 1, pack_string("seat0"))

    def on_wl_compositor_create_surface(self, obj, ident):
        self.surfaces[ident] = {"attached": None, "has_attach": False, "scale": 1, "pending_scale": 1,
                                "role": None, "role_id": None, "configured": False, "acked": False,
                                "size": (0, 0), "mapped": False, "initial": False}

    def on_wl_surface_destroy(self, obj):
        self.surfaces.pop(obj, None)

    def on_wl_shm_create_pool(self, obj, ident, fd, size):
        self.pools[ident] = [fd, size]

    def on_wl_shm_pool_resize(self, obj, size):
        self.pools[obj][1] = size

    def on_wl_shm_pool_destroy(self, obj):
        # The buffers made from it keep its memory: the descriptor stays.
        pass

    def on_wl_shm_pool_create_buffer(self, obj, ident, offset, width, height, stride, fmt):
        refuse = self.server.refuse_buffer
        if refuse and not self.refused and (refuse == "first" or self.committed):
            self.refused = True
            say("refused", width=width, height=height, stride=stride)
            message = f"invalid size ({width}x{height}, stride {stride}): refused by the stand-in compositor"
            if refuse == "behind":
                self.error_behind_configures(obj, WL_SHM_ERROR_INVALID_STRIDE, message)
            else:
                self.error(obj, WL_SHM_ERROR_INVALID_STRIDE, message)
            return
        self.buffers[ident] = (obj, offset, width, height, stride, fmt)

    def on_wl_buffer_destroy(self, obj):
        self.buffers.pop(obj, None)

    def on_wl_surface_attach(self, obj, buffer, x, y):
        surface = self.surfaces[obj]
        surface["attached"], surface["has_attach"] = buffer, True
        if buffer and surface["role"] and not surface["configured"]:
            say("violation", text=f"a buffer attached to a {surface['role']} before its first configure")

    def on_wl_surface_set_buffer_scale(self, obj, scale):
        if scale < 1:
            say("violation", text=f"buffer scale {scale}")
        self.surfaces[obj]["pending_scale"] = scale

    def on_wl_surface_frame(self, obj, callback):
        # Answered at once: this compositor draws nothing.
        self.done(callback)

    def on_wl_surface_commit(self, obj):
        surface = self.surfaces[obj]
        surface["scale"] = surface["pending_scale"]
        if surface["has_attach"]:
            surface["has_attach"] = False
            buffer = surface["attached"]
            if buffer:
                self.commit_buffer(obj, surface, buffer)
            else:
                surface["mapped"] = False
        elif surface["role"] and not surface["initial"]:
            surface["initial"] = True
            say("initial", role=surface["role"], anchor=surface.get("anchor", 0))
            self.configure(obj, surface)

    def commit_buffer(self, obj, surface, buffer):
        info = self.buffers.get(buffer)
        if info is None:
            say("violation", text=f"commit of unknown buffer {buffer}")
            return
        pool, offset, width, height, stride, fmt = info
        fd, size = self.pools[pool]
        corner = None
        if stride < 4 * width or offset < 0 or offset + stride * height > size or width <= 0 or height <= 0:
            say("violation", text=f"buffer {width}x{height} stride {stride} at {offset} in a pool of {size}")
        else:
            try:
                with mmap.mmap(fd, size, mmap.MAP_SHARED, mmap.PROT_READ) as memory:
                    at = offset + stride * (height - 1) + 4 * (width - 1)
                    b, g, r = memory[at], memory[at + 1], memory[at + 2]
                    corner = [r, g, b]
            except (OSError, ValueError) as e:
                say("violation", text=f"pool memory unreadable: {e}")
        scale = surface["scale"]
        if width % scale or height % scale:
            say("violation", text=f"buffer {width}x{height} not a multiple of scale {scale}")
        surface["mapped"] = self.committed = True
        say("commit", role=surface["role"], width=width, height=height, stride=stride, scale=scale,
            corner=corner, acked=surface["acked"], anchor=surface.get("anchor", 0))
        for ident, _ in self.outputs:
            if not surface.get("entered"):
                self.send(obj, 0, struct.pack("<I", ident))  # wl_surface.enter
        surface["entered"] = True
        self.send(buffer, 0)  # wl_buffer.release: its pixels are read

    def configure(self, obj, surface):
        mode = self.server.configure_mode
        if surface["role"] == "layer" and surface.get("anchor", 0) and self.server.menu_mode:
            mode = self.server.menu_mode
        if mode == "never":
            return
        if mode == "closed":
            self.send(surface["role_id"], 1)  # zwlr_layer_surface_v1.closed
            say("closed-surface", role=surface["role"], anchor=surface.get("anchor", 0))
            return
        serial = self.next_serial()
        surface["configured"] = True
        if surface["role"] == "layer":
            width, height = {"normal": self.layer_size(surface), "zero": (0, 0), "huge": (HUGE, HUGE)}[mode]
            self.send(surface["role_id"], 0, struct.pack("<III", serial, width, height))
        else:
            width, height = (HUGE, HUGE) if mode == "huge" else (0, 0)
            self.send(surface["role_id"], 0, struct.pack("<ii", width, height) + pack_array(b""))
            self.send(surface["xdg_surface"], 0, struct.pack("<I", serial))
        say("configure", role=surface["role"], width=width, height=height, anchor=surface.get("anchor", 0))

    def layer_size(self, surface):
        """The size a layer surface gets: its own, or where it left one
        to the compositor, the output's, between the edges it is anchored
        to (top 1, bottom 2, left 4, right 8)."""
        width, height = surface["size"]
        anchor = surface.get("anchor", 0)
        if not width and anchor & 12 == 12:
            width = self.server.width // self.server.scale
        if not height and anchor & 3 == 3:
            height = self.server.height // self.server.scale
        return width, height

    def on_zwlr_layer_surface_v1_set_anchor(self, obj, anchor):
        surface = self.surfaces.get(self.roles.get(obj))
        if surface is not None:
            surface["anchor"] = anchor

    def on_xdg_wm_base_get_xdg_surface(self, obj, ident, surface):
        if surface in self.surfaces:
            self.surfaces[surface]["xdg_surface"] = ident
            self.roles[ident] = surface

    def on_xdg_surface_get_toplevel(self, obj, ident):
        surface = self.surfaces.get(self.roles.get(obj))
        if surface is not None:
            surface["role"], surface["role_id"] = "toplevel", ident

    def on_xdg_surface_ack_configure(self, obj, serial):
        surface = self.surfaces.get(self.roles.get(obj))
        if surface is not None:
            surface["acked"] = True

    def on_zwlr_layer_shell_v1_get_layer_surface(self, obj, ident, surface, output, layer, namespace):
        if surface in self.surfaces:
            self.surfaces[surface].update(role="layer", role_id=ident, layer=layer, namespace=namespace)
            self.roles[ident] = surface

    def on_zwlr_layer_surface_v1_set_size(self, obj, width, height):
        surface = self.surfaces.get(self.roles.get(obj))
        if surface is not None:
            surface["size"] = (width, height)

    def on_zwlr_layer_surface_v1_ack_configure(self, obj, serial):
        surface = self.surfaces.get(self.roles.get(obj))
        if surface is not None:
            surface["acked"] = True

    # --- faults -----------------------------------------------------------------
    def error(self, obj, code, message):
        self.send(1, 0, struct.pack("<II", obj, code) + pack_string(message))
        self.close()

    def error_behind_configures(self, obj, code, message):
        try:
            self.sock.shutdown(socket.SHUT_RD)
        except OSError:
            pass
        for ident, surface in self.surfaces.items():
            if surface["configured"]:
                self.configure(ident, surface)
        # Until the client has read them (a client that reads nothing more
        # gets the error after 10 s all the same).
        deadline = time.monotonic() + 10
        while self.open and self.unread() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.error(obj, code, message)

    def unread(self):
        """How many bytes sent to the client it has not read yet."""
        count = array.array("i", [0])
        try:
            fcntl.ioctl(self.sock.fileno(), termios.TIOCOUTQ, count)
        except OSError:
            return 0
        return count[0]

    def rescale(self, scale):
        for ident, version in self.outputs:
            if version >= 2:
                self.send(ident, 3, struct.pack("<i", scale))
                self.send(ident, 2)

    def withdraw(self, name):
        for ident, surface in self.surfaces.items():
            if surface.get("entered"):
                for output, _ in self.outputs:
                    self.send(ident, 1, struct.pack("<I", output))  # wl_surface.leave
            if surface["role"] == "layer":
                self.send(surface["role_id"], 1)  # zwlr_layer_surface_v1.closed
        for registry in self.registries:
            self.send(registry, 1, struct.pack("<I", name))

    def close(self):
        if self.open:
            self.open = False
            try:
                self.sock.close()
            except OSError:
                pass
            for fd, _ in self.pools.values():
                try:
                    os.close(fd)
                except OSError:
                    pass
            self.pools = {}
            for fd in self.fds:
                try:
                    os.close(fd)
                except OSError:
                    pass
            self.fds = []


class Server:
    def __init__(self, path, shell, configure_mode, refuse_buffer, scale, menu_mode=None, greeting=None):
        self.path, self.configure_mode, self.refuse_buffer = path, configure_mode, refuse_buffer
        self.greeting = greeting
        self.mute = []   # a silent greeting's connections: read, never answered
        self.menu_mode = menu_mode
        self.scale, self.width, self.height = scale, 1280, 720
        names = ["wl_compositor", "wl_shm", "wl_output", "wl_seat", "xdg_wm_base"]
        versions = {"wl_compositor": 5, "wl_shm": 1, "wl_output": 4, "wl_seat": 5, "xdg_wm_base": 3,
                    "zwlr_layer_shell_v1": 4}
        if shell == "layer":
            names.append("zwlr_layer_shell_v1")
        self.globals = {n: (interface, versions[interface]) for n, interface in enumerate(names, 1)}
        self.output_name = names.index("wl_output") + 1
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(path):
            os.unlink(path)
        self.listener.bind(path)
        os.chmod(path, 0o700)
        self.listener.listen(8)
        self.clients = []

    def run(self):
        wake_read, wake_write = socket.socketpair()
        wake_read.setblocking(False)
        wake_write.setblocking(False)
        signal.set_wakeup_fd(wake_write.fileno())
        for sig in (signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2, signal.SIGTERM):
            signal.signal(sig, lambda *_: None)  # handled in the loop, from the wake-up socket
        say("ready")
        while True:
            self.clients = [c for c in self.clients if c.open]
            watched = [self.listener, wake_read] + [c.sock for c in self.clients] + self.mute
            readable, _, _ = select.select(watched, [], [])
            for item in readable:
                if item is self.listener:
                    sock, _ = self.listener.accept()
                    say("connected")
                    if self.greeting:
                        self.greet(sock)
                    else:
                        self.clients.append(Client(self, sock))
                elif item in self.mute:
                    try:
                        data = item.recv(65536)
                    except OSError:
                        data = b""
                    if not data:
                        self.mute.remove(item)
                        item.close()
                        say("disconnected")
                elif item is wake_read:
                    for number in wake_read.recv(64):
                        if number == signal.SIGHUP:
                            self.scale = 2
                            for client in self.clients:
                                client.rescale(self.scale)
                            say("rescaled", scale=self.scale)
                        elif number == signal.SIGUSR1:
                            self.withdraw()
                        elif number in (signal.SIGUSR2, signal.SIGTERM):
                            self.close()
                            say("closed")
                            return
                else:
                    client = next((c for c in self.clients if c.sock is item), None)
                    if client is not None and client.open:
                        client.read()

    def greet(self, sock):
        if self.greeting == "hangup":
            sock.close()
            say("hung up")
        elif self.greeting == "silent":
            self.mute.append(sock)
        else:
            # Object 1, opcode 0, a size of 4: shorter than the header itself.
            sock.sendall(struct.pack("<II", 1, 4 << 16))
            self.mute.append(sock)
            say("garbage sent")

    def withdraw(self):
        if self.output_name in self.globals:
            del self.globals[self.output_name]
            for client in self.clients:
                client.withdraw(self.output_name)
        say("withdrawn")

    def close(self):
        for client in self.clients:
            client.close()
        for sock in self.mute:
            sock.close()
        self.listener.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("socket")
    parser.add_argument("--shell", choices=("layer", "xdg"), default="layer")
    parser.add_argument("--configure", choices=("normal", "zero", "huge", "never"), default="normal")
    parser.add_argument("--refuse-buffer", nargs="?", const="first", choices=("first", "later", "behind"))
    parser.add_argument("--menu", choices=("closed", "zero", "huge", "never"))
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--greeting", choices=("hangup", "silent", "garbage"))
    args = parser.parse_args()
    Server(args.socket, args.shell, args.configure, args.refuse_buffer, args.scale, args.menu, args.greeting).run()


if __name__ == "__main__":
    main()
