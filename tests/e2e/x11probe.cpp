// x11probe: the end-to-end tests' hands and eyes on an X server, for what
// the stock tools (xprop, xdotool, xprintidle) cannot do or do too slowly.
//
//   x11probe motion              print every pointer motion on the root,
//                                as XInput2 sees it, until killed:
//                                  "raw <ms>" and "motion <ms> <x> <y>
//                                  <buttons>" (the buttons held, bit n
//                                  for button n)
//   x11probe mapped              wait for the next top-level window to be
//                                mapped; print CLOCK_MONOTONIC then (s)
//   x11probe startup             wait for the next top-level window to be
//                                mapped and for a window to be docked (taken
//                                from the root into another window, a tray
//                                host's, and shown there); print
//                                "mapped <s>" and "docked <s>" as each
//                                happens (CLOCK_MONOTONIC), then end
//   x11probe windows <pid>       the client windows of a process (by
//                                _NET_WM_PID), one line each:
//                                  "<id> <viewable 0|1> <x> <y> <w> <h>"
//   x11probe close <window>      send WM_DELETE_WINDOW, as a window
//                                manager's close button does
//   x11probe message <window> <type> <format> <value>...
//                                send any ClientMessage (type by atom
//                                name, values as numbers or atom names)
//   x11probe set32 <window|root> <property> <type> <value>...
//                                write a format-32 property (values as
//                                numbers or atom names)
//   x11probe grab <x> <y> <w> <h> <file.ppm>   the screen's pixels there
//   x11probe owner <selection>   the window owning a selection, 0x0 if none
//   x11probe pointer             "<x> <y>"
//   x11probe warp <x> <y>        put the pointer there
//
// Times are the server's (milliseconds). Exit code 2 on bad usage, 1 when
// the display or the request fails.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "probe_common.h"

namespace {

using probe::CardinalProperty;
using probe::dpy;
using probe::Number;

bool failed = false;

int Quiet(Display*, XErrorEvent*) {
    failed = true;
    return 0;
}

int Motion() {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) return 1;
    int major = 2, minor = 2;
    if (XIQueryVersion(dpy, &major, &minor) != Success) return 1;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_Motion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    probe::SayReady();
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(dpy, &e.xcookie)) continue;
        if (e.xcookie.evtype == XI_RawMotion) {
            auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
            std::printf("raw %lu\n", raw->time);
        } else if (e.xcookie.evtype == XI_Motion) {
            auto* m = static_cast<XIDeviceEvent*>(e.xcookie.data);
            unsigned long held = 0;
            for (int i = 0; i < m->buttons.mask_len && i < static_cast<int>(sizeof held); ++i)
                held |= static_cast<unsigned long>(m->buttons.mask[i]) << (8 * i);
            std::printf("motion %lu %.0f %.0f %lu\n", m->time, m->root_x, m->root_y, held);
        }
        std::fflush(stdout);
        XFreeEventData(dpy, &e.xcookie);
    }
}

int Mapped() {
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    probe::SayReady();
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != MapNotify) continue;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("%ld.%09ld\n", static_cast<long>(now.tv_sec), now.tv_nsec);
        return 0;
    }
}

void SayNow(const char* what) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %ld.%09ld\n", what, static_cast<long>(now.tv_sec), now.tv_nsec);
    std::fflush(stdout);
}

int Startup() {
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    probe::SayReady();
    bool mapped = false, docked = false;
    Window embedded = None;
    while (!mapped || !docked) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == MapNotify && e.xmap.event == root && !mapped) {
            mapped = true;
            SayNow("mapped");
        } else if (e.type == ReparentNotify && e.xreparent.event == root && e.xreparent.parent != root && !docked) {
            // Watch the window before asking whether it is shown already, so
            // that a map in between is seen either way.
            embedded = e.xreparent.window;
            XSelectInput(dpy, embedded, StructureNotifyMask);
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, embedded, &a) && a.map_state != IsUnmapped) {
                docked = true;
                SayNow("docked");
            }
        } else if (e.type == MapNotify && e.xmap.event == embedded && embedded != None && !docked) {
            docked = true;
            SayNow("docked");
        }
    }
    return 0;
}

void FindWindows(Window w, long pid, Atom pidAtom) {
    long owner = 0;
    if (CardinalProperty(w, pidAtom, owner) && owner == pid) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, w, &a)) {
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
            std::printf("0x%lx %d %d %d %d %d\n", w, a.map_state == IsViewable ? 1 : 0, x, y, a.width, a.height);
        }
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) FindWindows(children[i], pid, pidAtom);
    if (children) XFree(children);
}

int Close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XSync(dpy, False);
    return failed ? 1 : 0;
}

int Message(Window w, const char* type, int format, char** values, int count) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, type, False);
    e.xclient.format = format;
    for (int i = 0; i < count && i < 5; ++i) {
        char* end = nullptr;
        long v = std::strtol(values[i], &end, 0);
        if (!end || *end) v = static_cast<long>(XInternAtom(dpy, values[i], False));
        if (format == 8)
            e.xclient.data.b[i] = static_cast<char>(v);
        else if (format == 16)
            e.xclient.data.s[i] = static_cast<short>(v);
        else
            e.xclient.data.l[i] = v;
    }
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XSync(dpy, False);
    return failed ? 1 : 0;
}

int Set32(const char* window, const char* property, const char* type, char** values, int count) {
    Window w = std::strcmp(window, "root") == 0 ? DefaultRootWindow(dpy) : static_cast<Window>(Number(window));
    std::vector<long> items;
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        long v = std::strtol(values[i], &end, 0);
        items.push_back(end && !*end ? v : static_cast<long>(XInternAtom(dpy, values[i], False)));
    }
    XChangeProperty(dpy, w, XInternAtom(dpy, property, False), XInternAtom(dpy, type, False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items.data()), count);
    XSync(dpy, False);
    return failed ? 1 : 0;
}

int Grab(int x, int y, int w, int h, const char* path) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return 1;
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            unsigned long p = XGetPixel(image, i, j);
            unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
            std::fwrite(rgb, 1, 3, f);
        }
    std::fclose(f);
    XDestroyImage(image);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: x11probe motion|mapped|startup|windows|close|message|set32|grab|owner|pointer|warp ...\n");
        return 2;
    }
    probe::Open("x11probe", Quiet);
    std::string command = argv[1];
    if (command == "motion") return Motion();
    if (command == "mapped") return Mapped();
    if (command == "startup") return Startup();
    if (command == "windows" && argc == 3) {
        FindWindows(DefaultRootWindow(dpy), Number(argv[2]), XInternAtom(dpy, "_NET_WM_PID", False));
        return 0;
    }
    if (command == "close" && argc == 3) return Close(static_cast<Window>(Number(argv[2])));
    if (command == "message" && argc >= 5)
        return Message(static_cast<Window>(Number(argv[2])), argv[3], static_cast<int>(Number(argv[4])), argv + 5,
                       argc - 5);
    if (command == "set32" && argc >= 5) return Set32(argv[2], argv[3], argv[4], argv + 5, argc - 5);
    if (command == "grab" && argc == 7)
        return Grab(static_cast<int>(Number(argv[2])), static_cast<int>(Number(argv[3])),
                    static_cast<int>(Number(argv[4])), static_cast<int>(Number(argv[5])), argv[6]);
    if (command == "owner" && argc == 3) {
        std::printf("0x%lx\n", XGetSelectionOwner(dpy, XInternAtom(dpy, argv[2], False)));
        return 0;
    }
    if (command == "pointer") {
        Window r, c;
        int x, y, wx, wy;
        unsigned int m;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &x, &y, &wx, &wy, &m);
        std::printf("%d %d\n", x, y);
        return 0;
    }
    if (command == "warp" && argc == 4) {
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, static_cast<int>(Number(argv[2])),
                     static_cast<int>(Number(argv[3])));
        XSync(dpy, False);
        return 0;
    }
    std::fprintf(stderr, "x11probe: bad arguments\n");
    return 2;
}
