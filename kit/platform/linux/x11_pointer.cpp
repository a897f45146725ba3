// The X11 pointer (see x11_pointer.h).
#include "x11_pointer.h"

#include <X11/extensions/XTest.h>

namespace kit::lnx {

// The extension is looked up once, here, and only on a live connection; Move relies on the stored
// answer.
X11Pointer::X11Pointer(X11Display& x) : x_(x) {
    int event, error, major, minor;
    xtest_ = x_.Alive() && XTestQueryExtension(x_.Dpy(), &event, &error, &major, &minor);
}

bool X11Pointer::Read(Point& out) {
    if (!x_.Alive()) return false;
    Window rootReturn = None, child = None;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // rootReturn starts as None, so a query that fills in nothing is told apart from one answered
    // on another screen. The call's own result is not looked at, since it is False in both cases.
    XQueryPointer(x_.Dpy(), x_.Root(), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    if (!x_.Alive() || rootReturn == None) {
        root_ = None;  // a refused reading's moves go to our own screen
        return false;
    }
    root_ = rootReturn;
    out = {rootX, rootY};
    return true;
}

void X11Pointer::Move(Point to) {
    if (!x_.Alive()) return;
    Display* dpy = x_.Dpy();
    Window root = root_ != None ? root_ : x_.Root();
    if (xtest_) {
        // XTest takes a screen number, not a window, so the root is looked up among the screens;
        // -1 means the screen the pointer is on.
        int screen = -1;  // the pointer's screen, whatever it is
        for (int i = 0; i < ScreenCount(dpy); ++i)
            if (RootWindow(dpy, i) == root) screen = i;
        XTestFakeMotionEvent(dpy, screen, to.x, to.y, CurrentTime);
    } else {
        XWarpPointer(dpy, None, root, 0, 0, 0, 0, to.x, to.y);
    }
    // Xlib buffers requests, so without the flush the move could wait for some later call.
    XFlush(dpy);
}

}  // namespace kit::lnx
