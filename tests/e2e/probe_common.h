// What the end-to-end tests' small X11 tools share: the connection, number
// arguments and reading a single CARDINAL property.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace probe {

inline Display* dpy = nullptr;
inline const char* program = "probe";

// A number argument (decimal, 0x hex or 0 octal); bad usage exits with 2.
inline long Number(const char* text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (!end || *end) {
        std::fprintf(stderr, "%s: not a number: %s\n", program, text);
        std::exit(2);
    }
    return v;
}

// Opens the display, for a tool whose messages go by `name`, with `onError`
// as its X error handler; without a display the tool ends with 1.
inline void Open(const char* name, XErrorHandler onError) {
    program = name;
    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "%s: cannot open display\n", name);
        std::exit(1);
    }
    XSetErrorHandler(onError);
}

// Tells the test that everything asked of the server so far is in place.
inline void SayReady() {
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);
}

// A format-32 property holding one value (of any type).
inline bool CardinalProperty(Window w, Atom property, long& out) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(dpy, w, property, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                                 &data) == Success &&
              data && format == 32 && n == 1;
    if (ok) out = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return ok;
}

}  // namespace probe
