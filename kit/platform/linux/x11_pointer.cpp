// The pointer: read with XQueryPointer on the default screen's root, moved
// with XTest absolute motion. The server treats a faked motion as real
// input: it resets the idle counter and reaches XInput2 raw-motion
// listeners, which is what idle watchers look at. XWarpPointer only when the
// server has no XTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "linux_platform.h"

namespace kit::lnx {

bool LinuxPlatform::ReadPointer(Point& out) {
    if (!Alive()) return false;
    Window rootReturn = None, child = None;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen: its coordinates there
    // are not ours to use.
    if (!XQueryPointer(dpy_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
        return false;
    if (!Alive()) return false;
    out = {rootX, rootY};
    return true;
}

void LinuxPlatform::MovePointer(Point to) {
    if (!Alive()) return;
    if (xtest_)
        XTestFakeMotionEvent(dpy_, -1, to.x, to.y, CurrentTime);
    else
        XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, to.x, to.y);
    XFlush(dpy_);
}

}  // namespace kit::lnx
