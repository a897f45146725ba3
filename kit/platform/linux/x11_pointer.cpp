// The pointer: read with XQueryPointer, moved with XTest absolute motion.
// The server treats a faked motion as real input: it resets the idle counter
// and reaches XInput2 raw-motion listeners, which is what idle watchers look
// at. XWarpPointer only when the server has no XTest.
//
// With several screens the pointer may stand on another screen than the
// program's. XQueryPointer then returns False, but the coordinates it gives
// on the pointer's own root are valid: the pointer is read there and moved
// there, on that screen. Only a query that fails outright counts as refused.
//
// That holds in an X11 session. In a Wayland session a move means what keeps
// that session awake (linux_awake.h): a virtual pointer's relative motion,
// or nothing at all while an idle inhibition is held; no XTest move is ever
// sent to Xwayland. Readings are X readings everywhere.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "linux_awake.h"
#include "linux_platform.h"

namespace kit::lnx {

bool LinuxPlatform::ReadPointer(Point& out) {
    if (!Alive()) return false;
    Window rootReturn = None, child = None;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    if (!Alive() || rootReturn == None) {
        pointerRoot_ = None;  // a refused reading's moves go to our own screen
        awake_->NoteReading(std::nullopt);
        return false;
    }
    pointerRoot_ = rootReturn;
    out = {rootX, rootY};
    awake_->NoteReading(out);
    return true;
}

void LinuxPlatform::MovePointer(Point to) {
    if (!awake_->Move(to) || !Alive()) return;
    Window root = pointerRoot_ != None ? pointerRoot_ : root_;
    if (xtest_) {
        int screen = -1;  // the pointer's screen, whatever it is
        for (int i = 0; i < ScreenCount(dpy_); ++i)
            if (RootWindow(dpy_, i) == root) screen = i;
        XTestFakeMotionEvent(dpy_, screen, to.x, to.y, CurrentTime);
    } else {
        XWarpPointer(dpy_, None, root, 0, 0, 0, 0, to.x, to.y);
    }
    XFlush(dpy_);
}

}  // namespace kit::lnx
