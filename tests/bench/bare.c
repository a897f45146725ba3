/* bare: the bench's yardstick, the least a program can do to show the
 * splash and the tray icon on X11 with the same libraries underneath.
 *
 * Plain C on Xlib, Xft and XTest, nothing else: one borderless window (Motif
 * hints) centred on the screen with the splash's four lines of text in
 * Wine's Tahoma faces (added from /usr/share/wine/fonts when "Tahoma" does
 * not resolve to itself, as the program does; the italic is Xft's slant),
 * a filled square where the icon goes, and an XEmbed icon docked into the
 * owner of _NET_SYSTEM_TRAY_S<screen>. The splash goes after 1.5 s; then the
 * program sleeps in poll() until it is killed, without timers. No error box,
 * no menu, no re-docking, no bus.
 *
 * It is a measuring stick and nothing more: tests/bench/bench.py runs it
 * beside the program and prints the ratios. */
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

static Display *dpy;
static int screen;

static XftFont *open_font(int bold, int italic) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        FcPattern *p = FcPatternCreate();
        FcPatternAddString(p, FC_FAMILY, (const FcChar8 *)"Tahoma");
        FcPatternAddDouble(p, FC_PIXEL_SIZE, 11);
        FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_NORMAL);
        FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcResult result;
        FcPattern *found = XftFontMatch(dpy, screen, p, &result);
        FcPatternDestroy(p);
        if (!found) return NULL;
        FcChar8 *family = NULL;
        if (attempt == 0 && (FcPatternGetString(found, FC_FAMILY, 0, &family) != FcResultMatch ||
                             strcasecmp((const char *)family, "Tahoma") != 0)) {
            static int added;
            if (!added) {
                added = 1;
                FcConfigAppFontAddFile(FcConfigGetCurrent(), (const FcChar8 *)"/usr/share/wine/fonts/tahoma.ttf");
                FcConfigAppFontAddFile(FcConfigGetCurrent(), (const FcChar8 *)"/usr/share/wine/fonts/tahomabd.ttf");
            }
            FcPatternDestroy(found);
            continue;
        }
        return XftFontOpenPattern(dpy, found);
    }
    return NULL;
}

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

int main(void) {
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "bare: no display\n");
        return 1;
    }
    screen = DefaultScreen(dpy);
    Window root = RootWindow(dpy, screen);
    int ev, er, major, minor;
    XTestQueryExtension(dpy, &ev, &er, &major, &minor); /* the nudge's extension, as the program asks */

    const int w = 241, h = 76;
    XSetWindowAttributes a;
    a.background_pixel = 0xF0F0F0;
    a.event_mask = ExposureMask;
    Window splash = XCreateWindow(dpy, root, (DisplayWidth(dpy, screen) - w) / 2, (DisplayHeight(dpy, screen) - h) / 2,
                                  w, h, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    long motif[5] = {2, 0, 0, 0, 0}; /* MWM_HINTS_DECORATIONS, none */
    Atom mwm = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, splash, mwm, mwm, 32, PropModeReplace, (unsigned char *)motif, 5);
    XStoreName(dpy, splash, "Sveglo");
    long pid = (long)getpid(); /* for the bench to find it, as it finds the program */
    XChangeProperty(dpy, splash, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char *)&pid, 1);

    XftFont *regular = open_font(0, 0), *bold = open_font(1, 0), *italic = open_font(0, 1);
    XftDraw *draw = XftDrawCreate(dpy, splash, DefaultVisual(dpy, screen), DefaultColormap(dpy, screen));
    XRenderColor black = {0, 0, 0, 0xFFFF}, blue = {0x3838, 0x5D5D, 0x8A8A, 0xFFFF};
    XftColor ink, body;
    XftColorAllocValue(dpy, DefaultVisual(dpy, screen), DefaultColormap(dpy, screen), &black, &ink);
    XftColorAllocValue(dpy, DefaultVisual(dpy, screen), DefaultColormap(dpy, screen), &blue, &body);
    XMapRaised(dpy, splash);

    /* The tray icon: a 22 x 22 window asked to dock. */
    Atom selection;
    {
        char name[40];
        snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
        selection = XInternAtom(dpy, name, False);
    }
    a.background_pixel = 0xC6D8F1;
    a.event_mask = ExposureMask;
    Window icon = XCreateWindow(dpy, root, 0, 0, 22, 22, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &a);
    XSizeHints *hints = XAllocSizeHints();
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->base_width = 22;
    hints->min_height = hints->base_height = 22;
    XSetWMNormalHints(dpy, icon, hints);
    XFree(hints);
    long info[2] = {0, 1}; /* XEmbed version 0, mapped */
    Atom xembed = XInternAtom(dpy, "_XEMBED_INFO", False);
    XChangeProperty(dpy, icon, xembed, xembed, 32, PropModeReplace, (unsigned char *)info, 2);
    Window tray = XGetSelectionOwner(dpy, selection);
    if (tray != None) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = tray;
        e.xclient.message_type = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 0; /* SYSTEM_TRAY_REQUEST_DOCK */
        e.xclient.data.l[2] = (long)icon;
        XSendEvent(dpy, tray, False, NoEventMask, &e);
    }
    XFlush(dpy);

    static const struct {
        int y, style;
        const char *text;
    } lines[] = {{17, 1, "Sveglo"},
                 {28, 0, "Versione v1"},
                 {40, 2, "-- mantiene vivo il mouse!"},
                 {55, 0, "\xC2\xA9 2026 il team Sveglo"}};
    long hide_at = now_ms() + 1500;
    int shown = 1;
    struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type != Expose || e.xexpose.count != 0) continue;
            if (e.xexpose.window == splash) {
                XftDrawRect(draw, &body, 8, 14, 32, 32);
                for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
                    XftFont *f = lines[i].style == 1 ? bold : lines[i].style == 2 ? italic : regular;
                    if (f)
                        XftDrawStringUtf8(draw, &ink, f, 46, lines[i].y + 11, (const FcChar8 *)lines[i].text,
                                          (int)strlen(lines[i].text));
                }
            }
        }
        XFlush(dpy);
        int timeout = -1;
        if (shown) {
            long left = hide_at - now_ms();
            if (left <= 0) {
                XUnmapWindow(dpy, splash);
                XFlush(dpy);
                shown = 0;
                continue;
            }
            timeout = (int)left;
        }
        poll(&pfd, 1, timeout);
    }
}
