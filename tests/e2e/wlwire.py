"""A minimal Wayland client over the raw wire protocol, for the rigs'
self-checks and for tests that need a pointer device: Debian has no Python
Wayland bindings, and the few requests needed here fit in a page.

    with WaylandClient(runtime_dir, "wayland-1") as wl:
        names = wl.interfaces()                    # {"wl_seat": 7, ...}: advertised globals
        pointer = wl.virtual_pointer()             # zwlr_virtual_pointer_v1
        pointer.motion(1, 0); pointer.motion(-1, 0) # each followed by a frame
        wl.roundtrip()                             # the compositor has seen them

WaylandClient(runtime_dir, display, timeout=5)
    interfaces() -> {interface name: version} of the registry's globals
    has(interface) -> bool
    virtual_pointer() -> VirtualPointer, through
        zwlr_virtual_pointer_manager_v1.create_virtual_pointer(seat=null);
        raises AssertionError when the compositor does not offer it
    roundtrip()       wl_display.sync and wait for its done; raises on a
                      protocol error the compositor reported
    close()
screen_copy() -> ScreenCopy, through zwlr_screencopy_manager_v1 (wlroots)
ScreenCopy.capture(left, top, right, bottom) -> (harness.Image of that
    region of the first output, in its pixels, logical coordinates times
    the output's scale; the monotonic time, in seconds, of the frame it
    was copied from, as the compositor presented it). Each capture waits
    for the compositor's next frame, which it asks for: polled in a loop
    it sees the screen one frame (about 17 ms) at a time, with no process
    to start.
VirtualPointer.motion(dx, dy, time_ms=None)   relative motion + frame
VirtualPointer.motion_absolute(x, y, x_extent, y_extent)   + frame; on a
    one-output session, extents = the output's size give output pixels
VirtualPointer.button(code, pressed), click("left"|"right"|"middle"|code)
virtual_keyboard() -> VirtualKeyboard, through
    zwp_virtual_keyboard_manager_v1 (wlroots) on the first seat, with the
    default XKB keymap; press(KEYS["Return"]) presses and releases a key
fake_input(application, reason) -> FakeInput, through KWin's
    org_kde_kwin_fake_input (bound at version 4, authenticated with the two
    texts); KWin makes it a pointer device of its seat
FakeInput.motion(dx, dy), motion_absolute(x, y) (compositor coordinates),
    button(code, pressed), click(button); each request stands alone (the
    protocol has no frames)

The connection is made by the test's process itself (root may connect to
the account's socket); a compositor does not care who its clients are,
except KWin for its privileged globals: it offers org_kde_kwin_fake_input
only to a client whose executable it can read in /proc (and, without
KWIN_WAYLAND_NO_PERMISSION_CHECKS, one whose desktop file lists it), which
a compositor run as another account cannot do for the test's process. So
this file also runs as a small server of input requests, started as the
compositor's account:

    python3 wlwire.py fake-input APPLICATION REASON
        connects to $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, binds the fake input,
        prints "ready", then reads one request a line, "motion DX DY",
        "absolute X Y", "button CODE 1|0" or "click left|right|middle",
        makes it, waits for the compositor's answer and prints "ok" (or
        "error TEXT"); it ends at the end of its input.
"""

import os
import socket
import struct
import time

DISPLAY_ID = 1
BUTTONS = {"left": 0x110, "right": 0x111, "middle": 0x112}  # linux/input-event-codes.h
KEYS = {"Escape": 1, "Return": 28, "space": 57, "a": 30}


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def _fixed(value):
    return struct.pack("<i", int(round(value * 256)))


class WaylandClient:
    def __init__(self, runtime_dir, display, timeout=5):
        self.timeout = timeout
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        path = display if display.startswith("/") else os.path.join(runtime_dir, display)
        self.sock.connect(path)
        self.next_id = 2
        self.handlers = {}
        self.buffer = b""
        self.globals = {}  # name -> (interface, version)
        self.done = set()
        self.registry = self._new_id()
        self._send(DISPLAY_ID, 1, struct.pack("<I", self.registry))  # get_registry
        self.roundtrip()

    def _new_id(self):
        ident = self.next_id
        self.next_id += 1
        return ident

    def _send(self, obj, opcode, payload=b"", fds=()):
        size = 8 + len(payload)
        message = struct.pack("<II", obj, (size << 16) | opcode) + payload
        if fds:
            sent = self.sock.sendmsg([message], [(socket.SOL_SOCKET, socket.SCM_RIGHTS,
                                                  struct.pack(f"<{len(fds)}i", *fds))])
            message = message[sent:]
        if message:
            self.sock.sendall(message)

    def _read_event(self):
        while len(self.buffer) < 8 or len(self.buffer) < (struct.unpack_from("<I", self.buffer, 4)[0] >> 16):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the compositor closed the Wayland connection")
            self.buffer += chunk
        obj, word = struct.unpack_from("<II", self.buffer)
        size, opcode = word >> 16, word & 0xFFFF
        payload = self.buffer[8:size]
        self.buffer = self.buffer[size:]
        return obj, opcode, payload

    def _dispatch(self, obj, opcode, payload):
        if obj in self.handlers:
            self.handlers[obj](opcode, payload)
            return
        if obj == DISPLAY_ID and opcode == 0:  # wl_display.error
            failed, code, length = struct.unpack_from("<III", payload)
            message = payload[12:12 + length - 1].decode(errors="replace")
            raise AssertionError(f"Wayland protocol error on object {failed}, code {code}: {message}")
        if obj == self.registry and opcode == 0:  # wl_registry.global
            name, length = struct.unpack_from("<II", payload)
            interface = payload[8:8 + length - 1].decode()
            offset = 8 + length + (-length % 4)
            (version,) = struct.unpack_from("<I", payload, offset)
            self.globals[name] = (interface, version)
        elif obj == self.registry and opcode == 1:  # global_remove
            self.globals.pop(struct.unpack_from("<I", payload)[0], None)
        elif opcode == 0 and obj in self.pending:  # wl_callback.done
            self.done.add(obj)

    pending = set()
    handlers = {}  # object id -> handler(opcode, payload) of its events

    def roundtrip(self):
        callback = self._new_id()
        self.pending = self.pending | {callback}
        self._send(DISPLAY_ID, 0, struct.pack("<I", callback))  # sync
        deadline = time.monotonic() + self.timeout
        while callback not in self.done:
            if time.monotonic() > deadline:
                raise AssertionError("no answer from the compositor")
            self._dispatch(*self._read_event())

    def interfaces(self):
        return {interface: version for interface, version in self.globals.values()}

    def has(self, interface):
        return interface in self.interfaces()

    def bind(self, interface, version):
        for name, (found, offered) in self.globals.items():
            if found == interface:
                ident = self._new_id()
                self._send(self.registry, 0, struct.pack("<I", name) + _string(interface)
                           + struct.pack("<II", min(version, offered), ident))
                return ident
        raise AssertionError(f"the compositor offers no {interface}")

    def virtual_pointer(self):
        manager = self.bind("zwlr_virtual_pointer_manager_v1", 1)
        pointer = self._new_id()
        self._send(manager, 0, struct.pack("<II", 0, pointer))  # create_virtual_pointer(null seat)
        self.roundtrip()
        return VirtualPointer(self, pointer)

    def screen_copy(self):
        return ScreenCopy(self)

    def virtual_keyboard(self):
        seat = self.bind("wl_seat", 1)
        manager = self.bind("zwp_virtual_keyboard_manager_v1", 1)
        keyboard = self._new_id()
        self._send(manager, 0, struct.pack("<II", seat, keyboard))  # create_virtual_keyboard
        return VirtualKeyboard(self, keyboard)

    def fake_input(self, application, reason):
        ident = self.bind("org_kde_kwin_fake_input", 4)
        self._send(ident, 0, _string(application) + _string(reason))  # authenticate
        self.roundtrip()
        return FakeInput(self, ident)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class VirtualPointer:
    def __init__(self, client, ident):
        self.client, self.id = client, ident

    def _time(self, time_ms):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF if time_ms is None else time_ms

    def motion(self, dx, dy, time_ms=None):
        self.client._send(self.id, 0, struct.pack("<I", self._time(time_ms)) + _fixed(dx) + _fixed(dy))
        self.client._send(self.id, 4)  # frame

    def motion_absolute(self, x, y, x_extent, y_extent, time_ms=None):
        self.client._send(self.id, 1, struct.pack("<IIIII", self._time(time_ms), x, y, x_extent, y_extent))
        self.client._send(self.id, 4)

    def button(self, code, pressed, time_ms=None):
        self.client._send(self.id, 2, struct.pack("<III", self._time(time_ms), code, 1 if pressed else 0))
        self.client._send(self.id, 4)

    def click(self, button="left"):
        code = BUTTONS[button] if isinstance(button, str) else button
        self.button(code, True)
        self.button(code, False)
        self.client.roundtrip()


def _keymap():
    """The default XKB keymap as text (libxkbcommon, the compositor's own
    library): a virtual keyboard must hand the compositor one."""
    import ctypes
    xkb = ctypes.CDLL("libxkbcommon.so.0")
    xkb.xkb_context_new.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    xkb.xkb_keymap_get_as_string.restype = ctypes.c_char_p
    xkb.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
    context = xkb.xkb_context_new(0)
    keymap = xkb.xkb_keymap_new_from_names(context, None, 0)
    if not keymap:
        raise AssertionError("libxkbcommon made no keymap")
    return xkb.xkb_keymap_get_as_string(keymap, 1)  # XKB_KEYMAP_FORMAT_TEXT_V1


class VirtualKeyboard:
    def __init__(self, client, ident):
        self.client, self.id = client, ident
        text = _keymap() + b"\0"
        fd = os.memfd_create("keymap")
        try:
            os.write(fd, text)
            self.client._send(self.id, 0, struct.pack("<II", 1, len(text)), fds=[fd])  # keymap(xkb_v1, fd, size)
        finally:
            os.close(fd)
        self.client.roundtrip()

    def key(self, code, pressed):
        stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF
        self.client._send(self.id, 1, struct.pack("<III", stamp, code, 1 if pressed else 0))

    def press(self, code):
        """A key pressed and released (a Linux input event code: KEYS)."""
        self.key(code, True)
        self.key(code, False)
        self.client.roundtrip()


class ScreenCopy:
    """Copies of the screen (see the module head), into one shared-memory
    buffer that grows as needed."""

    def __init__(self, client):
        self.client = client
        self.shm = client.bind("wl_shm", 1)
        self.output = client.bind("wl_output", 1)
        self.manager = client.bind("zwlr_screencopy_manager_v1", 1)
        self.fd, self.size, self.pool, self.buffer, self.shape = -1, 0, None, None, None
        client.roundtrip()

    def _buffer_for(self, fmt, width, height, stride):
        if self.shape == (fmt, width, height, stride):
            return self.buffer
        client = self.client
        if self.buffer is not None:
            client._send(self.buffer, 0)  # wl_buffer.destroy
        if stride * height > self.size:
            if self.pool is not None:
                client._send(self.pool, 1)  # wl_shm_pool.destroy
                os.close(self.fd)
            self.size = stride * height
            self.fd = os.memfd_create("screen-copy")
            os.ftruncate(self.fd, self.size)
            self.pool = client._new_id()
            client._send(self.shm, 0, struct.pack("<Ii", self.pool, self.size), fds=[self.fd])  # create_pool
        self.buffer = client._new_id()
        client._send(self.pool, 0, struct.pack("<IiiiiI", self.buffer, 0, width, height, stride, fmt))
        self.shape = (fmt, width, height, stride)
        return self.buffer

    def capture(self, left, top, right, bottom):
        import mmap
        from harness import Image
        client = self.client
        frame = client._new_id()
        state = {}

        def event(opcode, payload):
            if opcode == 0:    # buffer: format, width, height, stride
                state["shape"] = struct.unpack_from("<IIII", payload)
            elif opcode == 2:  # ready: tv_sec_hi, tv_sec_lo, tv_nsec
                hi, lo, ns = struct.unpack_from("<III", payload)
                state["time"] = ((hi << 32) | lo) + ns / 1e9
            elif opcode == 3:  # failed
                state["failed"] = True
        client.handlers[frame] = event
        client._send(self.manager, 1, struct.pack("<IiIiiii", frame, 0, self.output, left, top,
                                                  right - left, bottom - top))  # capture_output_region
        deadline = time.monotonic() + client.timeout
        copied = False
        while "time" not in state and "failed" not in state:
            if time.monotonic() > deadline:
                raise AssertionError("no screen copy from the compositor")
            if "shape" in state and not copied:
                buffer = self._buffer_for(*state["shape"])
                client._send(frame, 0, struct.pack("<I", buffer))  # copy
                copied = True
            client._dispatch(*client._read_event())
        client._send(frame, 1)  # destroy
        del client.handlers[frame]
        if "failed" in state:
            raise AssertionError("the compositor could not copy the screen")
        fmt, width, height, stride = state["shape"]
        with mmap.mmap(self.fd, self.size, mmap.MAP_SHARED, mmap.PROT_READ) as memory:
            raw = memory[:stride * height]
        rgb = bytearray(3 * width * height)
        for y in range(height):
            row = raw[y * stride:y * stride + 4 * width]
            out = 3 * width * y
            # XRGB8888/ARGB8888: little-endian words, bytes B, G, R, X.
            rgb[out + 0:out + 3 * width:3] = row[2::4]
            rgb[out + 1:out + 3 * width:3] = row[1::4]
            rgb[out + 2:out + 3 * width:3] = row[0::4]
        return Image(width, height, bytes(rgb)), state["time"]

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


class FakeInput:
    """KWin's fake input device (org_kde_kwin_fake_input)."""

    def __init__(self, client, ident):
        self.client, self.id = client, ident

    def motion(self, dx, dy):
        self.client._send(self.id, 1, _fixed(dx) + _fixed(dy))
        self.client.roundtrip()

    def motion_absolute(self, x, y):
        self.client._send(self.id, 9, _fixed(x) + _fixed(y))
        self.client.roundtrip()

    def button(self, code, pressed):
        self.client._send(self.id, 2, struct.pack("<II", code, 1 if pressed else 0))

    def click(self, button="left"):
        code = BUTTONS[button] if isinstance(button, str) else button
        self.button(code, True)
        self.button(code, False)
        self.client.roundtrip()


def _serve_fake_input(application, reason):
    import sys
    with WaylandClient(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]) as wl:
        device = wl.fake_input(application, reason)
        print("ready", flush=True)
        for line in sys.stdin:
            words = line.split()
            try:
                if words[0] == "motion":
                    device.motion(float(words[1]), float(words[2]))
                elif words[0] == "absolute":
                    device.motion_absolute(float(words[1]), float(words[2]))
                elif words[0] == "button":
                    device.button(int(words[1]), words[2] == "1")
                    wl.roundtrip()
                elif words[0] == "click":
                    device.click(words[1])
                else:
                    raise ValueError(f"unknown request {words[0]!r}")
                print("ok", flush=True)
            except (IndexError, ValueError, KeyError) as e:
                print(f"error {e}", flush=True)


if __name__ == "__main__":
    import sys
    if len(sys.argv) == 4 and sys.argv[1] == "fake-input":
        _serve_fake_input(sys.argv[2], sys.argv[3])
    else:
        sys.exit("usage: wlwire.py fake-input APPLICATION REASON")
