// Top-level windows: the form.
//
// A form is an ordinary managed window that asks the window manager for
// what it should look like rather than doing it behind its back (no
// override-redirect): Motif hints take the frame away, _NET_WM_STATE_ABOVE
// keeps it on top, the normal window type and _NET_WM_ICON give it a
// taskbar button with the program's icon, WM_NORMAL_HINTS with a position
// and min = max size keep it where and how large the layer placed it (with
// static gravity: the layer's coordinates are those of the client area).
// The state properties are written before each mapping, as EWMH asks of a
// window that is not yet managed; hiding withdraws the window so taskbars
// forget it until it shows again.
//
// Painting: on Expose the whole client area is painted off screen through
// the WindowClient and copied in one go, so the window never shows half a
// frame.
//
// Popups (menus, tooltips) are override-redirect windows instead: the
// window manager never sees them, and they come and go with the pointer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "kit/platform/utf8.h"
#include "x11_draw.h"

namespace kit::lnx {

namespace {

// The title in Latin-1 when each of its characters is a printable Latin-1
// one: Xlib's ICC text style then makes a STRING of those bytes, and
// handing it the STRING directly spares it the locale's conversion tables
// (a few million instructions and several files read before the splash).
bool PrintableLatin1(std::string_view utf8, std::string& out) {
    for (std::size_t i = 0; i < utf8.size();) {
        platform::Utf8Char c = platform::DecodeUtf8(utf8, i);
        if (!c.valid || c.code > 0xFF || c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0)) return false;
        out += static_cast<char>(c.code);
        i += c.length;
    }
    return true;
}

class X11Window final : public NativeWindow, private EventSink {
public:
    X11Window(X11Display& platform, const WindowSpec& spec, WindowClient& client);
    ~X11Window() override;

    void SetBounds(const Rect& r) override;
    void Show(ShowMode mode) override;
    void Hide() override;
    void Invalidate() override;
    // The form takes no input of its own, so there is nothing to refuse.
    void SetEnabled(bool /*enabled*/) override {}

private:
    void HandleEvent(const XEvent& event) override;
    void Paint();
    void WriteNormalHints();
    void WriteState(ShowMode mode);
    void WriteIcons(const std::vector<Bitmap>& icons);

    X11Display& platform_;
    WindowClient& client_;
    Display* dpy_;
    WindowSpec spec_;
    Window window_ = None;
    bool mapped_ = false;
};

// Sizes the protocol can carry and a server will accept.
Rect Sane(const Rect& r) {
    auto clampCoord = [](int v) { return std::clamp(v, -30000, 30000); };
    Rect s{clampCoord(r.left), clampCoord(r.top), 0, 0};
    s.right = s.left + std::clamp(r.Width(), 1, 30000);
    s.bottom = s.top + std::clamp(r.Height(), 1, 30000);
    return s;
}

X11Window::X11Window(X11Display& platform, const WindowSpec& spec, WindowClient& client)
    : platform_(platform), client_(client), dpy_(platform.Dpy()), spec_(spec) {
    spec_.bounds = Sane(spec.bounds);
    if (!platform_.Alive()) return;
    int screen = platform_.ScreenNumber();

    XSetWindowAttributes attributes{};
    attributes.background_pixel =
        ToXftColor(DefaultVisual(dpy_, screen), spec_.background | 0xFF000000u).pixel;
    attributes.bit_gravity = NorthWestGravity;
    attributes.win_gravity = StaticGravity;
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask;
    const Rect& b = spec_.bounds;
    window_ = XCreateWindow(dpy_, platform_.Root(), b.left, b.top, static_cast<unsigned>(b.Width()),
                            static_cast<unsigned>(b.Height()), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWBitGravity | CWWinGravity | CWEventMask,
                            &attributes);
    platform_.Register(window_, this);
    platform_.AddDpiListener(&client_);

    platform_.NameWindow(window_, spec_.title);
    Atom protocols[] = {platform_.AtomFor("WM_DELETE_WINDOW"), platform_.AtomFor("_NET_WM_PING")};
    XSetWMProtocols(dpy_, window_, protocols, 2);

    Atom normal = platform_.AtomFor("_NET_WM_WINDOW_TYPE_NORMAL");
    XChangeProperty(dpy_, window_, platform_.AtomFor("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&normal), 1);

    if (spec_.borderless) {
        // flags = decorations; functions, decorations (none), input mode, status.
        long motif[5] = {2, 0, 0, 0, 0};
        Atom hints = platform_.AtomFor("_MOTIF_WM_HINTS");
        XChangeProperty(dpy_, window_, hints, hints, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(motif), 5);
    }
    WriteIcons(spec_.icons);
    WriteNormalHints();
}

X11Window::~X11Window() {
    platform_.RemoveDpiListener(&client_);
    platform_.Unregister(window_);
    if (!platform_.Alive()) return;
    if (window_) XDestroyWindow(dpy_, window_);
    XFlush(dpy_);
}

void X11Window::WriteIcons(const std::vector<Bitmap>& icons) {
    // Width, height, then the pixels, each in a long whatever the size of a
    // long: that is how Xlib passes format-32 data.
    std::vector<long> data;
    for (const Bitmap& icon : icons) {
        if (icon.Empty() || icon.width > 512 || icon.height > 512 ||
            icon.pixels.size() < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height))
            continue;
        data.push_back(icon.width);
        data.push_back(icon.height);
        for (std::size_t i = 0; i < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height); ++i)
            data.push_back(static_cast<long>(icon.pixels[i]));
    }
    if (data.empty()) return;
    XChangeProperty(dpy_, window_, platform_.AtomFor("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void X11Window::WriteNormalHints() {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    const Rect& b = spec_.bounds;
    hints->flags = PPosition | USPosition | PSize | USSize | PMinSize | PMaxSize | PBaseSize | PWinGravity;
    hints->x = b.left;
    hints->y = b.top;
    hints->width = hints->min_width = hints->max_width = hints->base_width = b.Width();
    hints->height = hints->min_height = hints->max_height = hints->base_height = b.Height();
    hints->win_gravity = StaticGravity;
    XSetWMNormalHints(dpy_, window_, hints);
    XFree(hints);
}

void X11Window::WriteState(ShowMode mode) {
    std::vector<Atom> state;
    if (spec_.stayOnTop) state.push_back(platform_.AtomFor("_NET_WM_STATE_ABOVE"));
    if (!spec_.taskbarButton) state.push_back(platform_.AtomFor("_NET_WM_STATE_SKIP_TASKBAR"));
    if (mode == ShowMode::Maximized) {
        state.push_back(platform_.AtomFor("_NET_WM_STATE_MAXIMIZED_VERT"));
        state.push_back(platform_.AtomFor("_NET_WM_STATE_MAXIMIZED_HORZ"));
    }
    XChangeProperty(dpy_, window_, platform_.AtomFor("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state.data()), static_cast<int>(state.size()));

    XWMHints* hints = XAllocWMHints();
    if (!hints) return;
    hints->flags = StateHint | InputHint;
    hints->input = True;
    hints->initial_state = mode == ShowMode::MinimizedNoActivate ? IconicState : NormalState;
    XSetWMHints(dpy_, window_, hints);
    XFree(hints);
    if (mode == ShowMode::MinimizedNoActivate) {
        // A user time of 0 asks the window manager not to give it the focus.
        long never = 0;
        XChangeProperty(dpy_, window_, platform_.AtomFor("_NET_WM_USER_TIME"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&never), 1);
    }
}

void X11Window::SetBounds(const Rect& r) {
    if (!platform_.Alive()) return;
    spec_.bounds = Sane(r);
    const Rect& b = spec_.bounds;
    WriteNormalHints();
    XMoveResizeWindow(dpy_, window_, b.left, b.top, static_cast<unsigned>(b.Width()),
                      static_cast<unsigned>(b.Height()));
    XFlush(dpy_);
}

void X11Window::Show(ShowMode mode) {
    if (!platform_.Alive() || mapped_) return;
    WriteState(mode);
    mapped_ = true;
    XMapRaised(dpy_, window_);
    XFlush(dpy_);
}

void X11Window::Hide() {
    if (!platform_.Alive() || !mapped_) return;
    mapped_ = false;
    XWithdrawWindow(dpy_, window_, platform_.ScreenNumber());
    XFlush(dpy_);
}

void X11Window::Invalidate() {
    if (!platform_.Alive() || !mapped_) return;
    // Exposure of the whole window; the background is already the form's
    // colour, so what shows before the repaint is the right grey.
    XClearArea(dpy_, window_, 0, 0, 0, 0, True);
}

void X11Window::Paint() {
    if (!platform_.Alive()) return;
    OffscreenCanvas canvas(platform_, window_, {spec_.bounds.Width(), spec_.bounds.Height()},
                           spec_.background | 0xFF000000u);
    client_.OnPaint(canvas);
    canvas.CopyToWindow();
}

void X11Window::HandleEvent(const XEvent& event) {
    switch (event.type) {
    case Expose:
        if (event.xexpose.count == 0) Paint();
        break;
    case ConfigureNotify:
        // A window manager that ignored the fixed size gets a picture that
        // fits what it chose.
        if (event.xconfigure.width > 0 && event.xconfigure.height > 0 && !event.xconfigure.send_event) {
            spec_.bounds.right = spec_.bounds.left + event.xconfigure.width;
            spec_.bounds.bottom = spec_.bounds.top + event.xconfigure.height;
        }
        break;
    case ClientMessage: {
        const XClientMessageEvent& m = event.xclient;
        if (m.message_type != platform_.AtomFor("WM_PROTOCOLS") || m.format != 32) break;
        Atom protocol = static_cast<Atom>(m.data.l[0]);
        if (protocol == platform_.AtomFor("WM_DELETE_WINDOW")) {
            // Whether shown or hidden, and whatever the enabled state: the
            // session manager's and the window manager's word is final.
            client_.OnCloseRequest();
        } else if (protocol == platform_.AtomFor("_NET_WM_PING")) {
            XEvent reply = event;
            reply.xclient.window = platform_.Root();
            XSendEvent(dpy_, platform_.Root(), False, SubstructureNotifyMask | SubstructureRedirectMask,
                       &reply);
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

void X11Display::NameWindow(Window w, const std::string& title, bool withPid) {
    if (!Alive()) return;
    // WM_NAME for old window managers, _NET_WM_NAME (UTF-8) for the rest.
    XTextProperty name{};
    std::string latin1;
    bool plain = PrintableLatin1(title, latin1);
    char* text = const_cast<char*>(plain ? latin1.c_str() : title.c_str());
    if (plain ? XStringListToTextProperty(&text, 1, &name) != 0
              : Xutf8TextListToTextProperty(dpy_, &text, 1, XStdICCTextStyle, &name) >= Success) {
        XSetWMName(dpy_, w, &name);
        XSetWMIconName(dpy_, w, &name);
        XFree(name.value);
    }
    Atom utf8 = AtomFor("UTF8_STRING");
    for (const char* property : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
        XChangeProperty(dpy_, w, AtomFor(property), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(std::min<std::size_t>(title.size(), INT_MAX / 2)));

    // Xlib's structure wants writable strings; it only reads them.
    std::string resName = Program().name, resClass = Program().className;
    XClassHint classHint{};
    classHint.res_name = resName.data();
    classHint.res_class = resClass.data();
    XSetClassHint(dpy_, w, &classHint);
    if (!withPid) return;

    // _NET_WM_PID means something only next to WM_CLIENT_MACHINE.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        XTextProperty machine{};
        char* hostPtr = host;
        if (XStringListToTextProperty(&hostPtr, 1, &machine)) {
            XSetWMClientMachine(dpy_, w, &machine);
            XFree(machine.value);
        }
    }
    long pid = getpid();
    XChangeProperty(dpy_, w, AtomFor("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
}

Window X11Display::CreatePopup(const Rect& r, long events, const char* type, const std::string& name) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.save_under = True;
    a.event_mask = events;
    a.background_pixmap = None;
    Window w = XCreateWindow(dpy_, root_, r.left, r.top, static_cast<unsigned>(std::max(1, r.Width())),
                             static_cast<unsigned>(std::max(1, r.Height())), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWSaveUnder | CWEventMask | CWBackPixmap, &a);
    Atom kind = AtomFor(type);
    XChangeProperty(dpy_, w, AtomFor("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&kind), 1);
    auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    int n = static_cast<int>(std::min<std::size_t>(name.size(), INT_MAX / 2));
    XChangeProperty(dpy_, w, XA_WM_NAME, AtomFor("UTF8_STRING"), 8, PropModeReplace, bytes, n);
    XChangeProperty(dpy_, w, AtomFor("_NET_WM_NAME"), AtomFor("UTF8_STRING"), 8, PropModeReplace, bytes, n);
    return w;
}

std::unique_ptr<NativeWindow> X11Display::CreateWindow(const WindowSpec& spec, WindowClient& client) {
    return std::make_unique<X11Window>(*this, spec, client);
}

}  // namespace kit::lnx
