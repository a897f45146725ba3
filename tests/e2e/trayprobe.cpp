// trayprobe: what the tray and menu tests need from an X server beyond the
// stock tools.
//
//   trayprobe icons [pid]        tray icon windows (those with _XEMBED_INFO),
//                                of one process when a pid is given (the
//                                icons of the X client that owns a window
//                                with that _NET_WM_PID):
//                                  "<id> <viewable 0|1> <x> <y> <w> <h> <docked 0|1>"
//                                docked: the window's parent is not the root
//   trayprobe owner [selection]  the owner of the tray selection (or of the
//                                one named): "0x<id>", "0x0" when none
//   trayprobe popups             viewable override-redirect windows:
//                                  "<id> <x> <y> <w> <h> <type> <name>"
//   trayprobe count <x> <y> <w> <h> <rrggbb> <tolerance>
//                                how many screen pixels in the rectangle are
//                                within `tolerance` of the colour in every
//                                channel
//   trayprobe vanishing-tray     owns the tray selection and announces it
//                                like a tray host ("ready"), then vanishes the
//                                moment an icon asks to dock ("request")
//   trayprobe garbage            sends malformed and ill-meant messages to
//                                the root window and to every icon window
//
// Exit code 2 on bad usage, 1 when the display or the request fails.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probe_common.h"

namespace {

using probe::CardinalProperty;
using probe::dpy;
using probe::Number;

int Quiet(Display*, XErrorEvent*) { return 0; }

Atom A(const char* name) { return XInternAtom(dpy, name, False); }

Atom Selection() { return A(("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy))).c_str()); }

bool HasProperty(Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(dpy, w, property, 0, 0, False, AnyPropertyType, &type, &format, &n, &after,
                                    &data);
    if (data) XFree(data);
    return status == Success && type != None;
}

std::string Name(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(dpy, w, A("_NET_WM_NAME"), 0, 256, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 8)
        name.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    if (name.empty()) {
        char* legacy = nullptr;
        if (XFetchName(dpy, w, &legacy) && legacy) {
            name = legacy;
            XFree(legacy);
        }
    }
    return name;
}

void Walk(Window w, std::vector<Window>& out) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(children[i]);
        Walk(children[i], out);
    }
    if (children) XFree(children);
}

struct Place {
    bool viewable = false;
    int x = 0, y = 0, w = 0, h = 0;
    bool overrideRedirect = false;
};

bool Where(Window w, Place& p) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return false;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &p.x, &p.y, &child)) return false;
    p.viewable = a.map_state == IsViewable;
    p.w = a.width;
    p.h = a.height;
    p.overrideRedirect = a.override_redirect;
    return true;
}

// Window ids carry their client's resource base in the bits above the
// server's resource mask, which is the same for every connection (Xlib's
// public Display keeps it as private4, Xlibint.h's resource_mask).
XID ClientOf(Window w) { return w & ~reinterpret_cast<_XPrivDisplay>(dpy)->private4; }

int Icons(long pid) {
    Window root = DefaultRootWindow(dpy);
    std::vector<Window> all;
    Walk(root, all);
    // Icon windows carry no _NET_WM_PID (a window manager may kill a
    // process through it): they are told apart by their client.
    std::vector<XID> clients;
    for (Window w : all) {
        long owner = 0;
        if (pid && CardinalProperty(w, A("_NET_WM_PID"), owner) && owner == pid) clients.push_back(ClientOf(w));
    }
    for (Window w : all) {
        if (!HasProperty(w, A("_XEMBED_INFO"))) continue;
        if (pid && std::find(clients.begin(), clients.end(), ClientOf(w)) == clients.end()) continue;
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &r, &parent, &children, &n)) continue;
        if (children) XFree(children);
        Place p;
        if (!Where(w, p)) continue;
        std::printf("0x%lx %d %d %d %d %d %d\n", w, p.viewable, p.x, p.y, p.w, p.h, parent != root);
    }
    return 0;
}

int Popups() {
    Window root = DefaultRootWindow(dpy), r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &r, &parent, &children, &n)) return 1;
    for (unsigned i = 0; i < n; ++i) {
        Place p;
        if (!Where(children[i], p) || !p.viewable || !p.overrideRedirect) continue;
        std::string type = "-";
        Atom t = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, children[i], A("_NET_WM_WINDOW_TYPE"), 0, 1, False, XA_ATOM, &t, &format,
                               &count, &after, &data) == Success &&
            data && count == 1) {
            char* name = XGetAtomName(dpy, *reinterpret_cast<Atom*>(data));
            if (name) {
                type = name;
                XFree(name);
            }
        }
        if (data) XFree(data);
        std::printf("0x%lx %d %d %d %d %s %s\n", children[i], p.x, p.y, p.w, p.h, type.c_str(),
                    Name(children[i]).c_str());
    }
    if (children) XFree(children);
    return 0;
}

int Count(int x, int y, int w, int h, long rgb, long tolerance) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return 1;
    auto near = [tolerance](long a, long b) { return std::labs(a - b) <= tolerance; };
    long count = 0;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            unsigned long p = XGetPixel(image, i, j);
            long r = static_cast<long>(p >> 16 & 0xFF), g = static_cast<long>(p >> 8 & 0xFF),
                 b = static_cast<long>(p & 0xFF);
            if (near(r, rgb >> 16 & 0xFF) && near(g, rgb >> 8 & 0xFF) && near(b, rgb & 0xFF)) ++count;
        }
    }
    XDestroyImage(image);
    std::printf("%ld\n", count);
    return 0;
}

void Send(Window to, Window about, Atom type, int format, const long (&data)[5], long mask) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = about;
    e.xclient.message_type = type;
    e.xclient.format = format;
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(dpy, to, False, mask, &e);
}

int VanishingTray() {
    Window root = DefaultRootWindow(dpy);
    Window me = XCreateSimpleWindow(dpy, root, -1, -1, 1, 1, 0, 0, 0);
    XSelectInput(dpy, me, StructureNotifyMask);
    XSetSelectionOwner(dpy, Selection(), me, CurrentTime);
    if (XGetSelectionOwner(dpy, Selection()) != me) return 1;
    Send(root, root, A("MANAGER"), 32, {CurrentTime, static_cast<long>(Selection()),
                                        static_cast<long>(me), 0, 0},
         StructureNotifyMask);
    probe::SayReady();
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == ClientMessage && e.xclient.message_type == A("_NET_SYSTEM_TRAY_OPCODE") &&
            e.xclient.data.l[1] == 0) {
            std::printf("request\n");
            std::fflush(stdout);
            // Gone before the icon could be taken: the window and the
            // selection with it.
            XDestroyWindow(dpy, me);
            XSync(dpy, False);
            return 0;
        }
    }
}

int Garbage() {
    Window root = DefaultRootWindow(dpy);
    auto selection = static_cast<long>(Selection());
    const long junk = 0x7FFFFFF1;
    // MANAGER broadcasts naming no tray, a stranger's selection, windows
    // that do not exist, or in the wrong format.
    Send(root, root, A("MANAGER"), 32, {CurrentTime, selection, junk, 0, 0}, StructureNotifyMask);
    Send(root, root, A("MANAGER"), 32, {CurrentTime, static_cast<long>(A("CLIPBOARD")), junk, 0, 0},
         StructureNotifyMask);
    Send(root, root, A("MANAGER"), 8, {-1, -1, -1, -1, -1}, StructureNotifyMask);
    Send(root, root, A("MANAGER"), 32, {0, 0, 0, 0, 0}, StructureNotifyMask);
    Send(root, root, junk, 16, {1, 2, 3, 4, 5}, SubstructureNotifyMask | SubstructureRedirectMask);

    std::vector<Window> all;
    Walk(root, all);
    for (Window w : all) {
        if (!HasProperty(w, A("_XEMBED_INFO"))) continue;
        // XEmbed messages with unknown opcodes and bogus windows, a tray
        // opcode sent the wrong way, and a message type nobody defined.
        for (long opcode : {0L, 1L, 2L, 3L, 4L, 5L, 10L, 99L, -1L})
            Send(w, w, A("_XEMBED"), 32, {CurrentTime, opcode, junk, junk, junk}, NoEventMask);
        Send(w, w, A("_NET_SYSTEM_TRAY_OPCODE"), 32, {CurrentTime, 0, junk, 0, 0}, NoEventMask);
        Send(w, w, junk, 8, {-1, -1, -1, -1, -1}, NoEventMask);
        Send(w, w, A("WM_PROTOCOLS"), 32, {static_cast<long>(A("WM_DELETE_WINDOW")), CurrentTime, 0, 0, 0},
             NoEventMask);
    }
    XSync(dpy, False);
    return 0;
}

int Owner(const char* name) {
    std::printf("0x%lx\n", XGetSelectionOwner(dpy, name ? A(name) : Selection()));
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: trayprobe icons [pid] | owner [selection] | popups | count x y w h rrggbb tolerance |"
                 " vanishing-tray | garbage\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    probe::Open("trayprobe", Quiet);
    std::string command = argv[1];
    if (command == "icons" && argc <= 3) return Icons(argc == 3 ? Number(argv[2]) : 0);
    if (command == "owner" && argc <= 3) return Owner(argc == 3 ? argv[2] : nullptr);
    if (command == "popups" && argc == 2) return Popups();
    if (command == "count" && argc == 8) {
        return Count(static_cast<int>(Number(argv[2])), static_cast<int>(Number(argv[3])),
                     static_cast<int>(Number(argv[4])), static_cast<int>(Number(argv[5])),
                     std::strtol(argv[6], nullptr, 16), Number(argv[7]));
    }
    if (command == "vanishing-tray" && argc == 2) return VanishingTray();
    if (command == "garbage" && argc == 2) return Garbage();
    return Usage();
}
