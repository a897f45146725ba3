// Keep-awake in an X11 session, and the pointer readings everywhere: the
// pointer read with XQueryPointer and moved with XTest absolute motion.
// The server treats a faked motion as real input: it resets the idle counter
// and reaches XInput2 raw-motion listeners, which is what idle watchers look
// at. XWarpPointer only when the server has no XTest.
//
// With several screens the pointer may stand on another screen than the
// program's. XQueryPointer then returns False, but the coordinates it gives
// on the pointer's own root are valid: the pointer is read there and moved
// there, on that screen. Only a query that fails outright counts as refused.
//
// This is one of the ways KeepAwake (linux_awake.h) owns: it makes moves
// here only in an X11 session. Readings are X readings in every session
// (Xwayland's in a Wayland one), and KeepAwake takes them all through Read.
#pragma once

#include <X11/Xlib.h>

#include "x11_display.h"

namespace kit::lnx {

class X11Pointer {
public:
    explicit X11Pointer(X11Display& x);

    // The pointer's position on its own root; false when the query fails
    // (or the connection is gone).
    bool Read(Point& out);
    // An absolute move to `to` on the root the pointer was last read on
    // (our own screen's after a failed reading).
    void Move(Point to);

private:
    X11Display& x_;
    bool xtest_ = false;
    Window root_ = None;
};

}  // namespace kit::lnx
