// The error box and the fatal report.
//
// The box of box_rules.h (a white panel with a red round error sign and the
// text, a grey strip below with one OK button), laid out and painted as on
// Wayland. It is a managed dialog window (the window manager frames it and
// gives it the focus), modal and above the others, centred on the monitor
// that holds the pointer. Enter, Escape, Space, a click on OK or the window
// manager's close button dismiss it; until then a nested loop runs, so
// timers keep firing.
//
// Everything it says also goes to stderr (LinuxPlatform::ErrorBox): a box
// on a display nobody watches is no report at all.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>

#include "box_rules.h"
#include "x11_draw.h"

namespace kit::lnx {

namespace {

class ErrorDialog final : private EventSink {
public:
    ErrorDialog(X11Display& platform, const std::string& caption, const std::string& text)
        : platform_(platform), dpy_(platform.Dpy()) {
        measure_ = [this](const std::string& utf8, const FontSpec& font) { return platform_.MeasureText(utf8, font); };
        layout_ = box::LayoutFor(text, platform_.SystemDpi(), measure_);
        CreateBoxWindow(caption);
    }

    ~ErrorDialog() override {
        platform_.Unregister(window_);
        if (!platform_.Alive()) return;
        XDestroyWindow(dpy_, window_);
        XFlush(dpy_);
    }

    ErrorDialog(const ErrorDialog&) = delete;
    ErrorDialog& operator=(const ErrorDialog&) = delete;

    bool Done() const { return done_ || !platform_.Alive(); }

private:
    // The box's layout and picture are box_rules.h's, as on Wayland.
    box::Layout layout_;
    box::Measure measure_;

    // A managed, modal dialog above the others, centred on the monitor that
    // holds the pointer.
    void CreateBoxWindow(const std::string& caption) {
        Point pointer{};
        if (!platform_.Platform().ReadPointer(pointer)) pointer = {0, 0};
        ScreenInfo screen = platform_.ScreenNear(Rect{pointer.x, pointer.y, pointer.x + 1, pointer.y + 1});
        const Rect& area = screen.workArea;
        int left = area.left + (area.Width() - layout_.size.width) / 2;
        int top = area.top + (area.Height() - layout_.size.height) / 2;

        int screenNo = platform_.ScreenNumber();
        XSetWindowAttributes a{};
        a.background_pixel = ToXftColor(DefaultVisual(dpy_, screenNo), box::kPanel).pixel;
        a.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        window_ = XCreateWindow(dpy_, platform_.Root(), left, top, static_cast<unsigned>(layout_.size.width),
                                static_cast<unsigned>(layout_.size.height), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWEventMask, &a);
        platform_.Register(window_, this);

        platform_.NameWindow(window_, caption);
        Atom protocols[] = {platform_.AtomFor("WM_DELETE_WINDOW")};
        XSetWMProtocols(dpy_, window_, protocols, 1);
        // Transient for the root: a box of the program as a whole, not of
        // one of its windows (the splash may long be gone).
        XSetTransientForHint(dpy_, window_, platform_.Root());
        Atom dialog = platform_.AtomFor("_NET_WM_WINDOW_TYPE_DIALOG");
        XChangeProperty(dpy_, window_, platform_.AtomFor("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&dialog), 1);
        Atom state[] = {platform_.AtomFor("_NET_WM_STATE_MODAL"), platform_.AtomFor("_NET_WM_STATE_ABOVE")};
        XChangeProperty(dpy_, window_, platform_.AtomFor("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(state), 2);

        if (XSizeHints* hints = XAllocSizeHints()) {
            // Centre gravity: the frame a window manager adds is centred
            // along with the box.
            hints->flags = PPosition | PMinSize | PMaxSize | PWinGravity;
            hints->win_gravity = CenterGravity;
            hints->x = left;
            hints->y = top;
            hints->min_width = hints->max_width = layout_.size.width;
            hints->min_height = hints->max_height = layout_.size.height;
            XSetWMNormalHints(dpy_, window_, hints);
            XFree(hints);
        }
        if (XWMHints* hints = XAllocWMHints()) {
            hints->flags = InputHint | StateHint;
            hints->input = True;
            hints->initial_state = NormalState;
            XSetWMHints(dpy_, window_, hints);
            XFree(hints);
        }
        XMapRaised(dpy_, window_);
    }

    void Paint() {
        if (!platform_.Alive()) return;
        OffscreenCanvas canvas(platform_, window_, layout_.size, box::kPanel);
        box::Paint(canvas, layout_, {0, 0}, pressed_, measure_);
        canvas.CopyToWindow();
    }

    bool OnButton(int x, int y) const { return box::OnButton(layout_, {x, y}); }

    void HandleEvent(const XEvent& event) override {
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) Paint();
            break;
        case MapNotify:
            // Without a window manager nobody else gives the box the keyboard.
            platform_.ClearErrors();
            XSetInputFocus(dpy_, window_, RevertToPointerRoot, CurrentTime);
            platform_.CheckErrors();
            break;
        case KeyPress: {
            KeySym key = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
            if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) done_ = true;
            break;
        }
        case ButtonPress:
            if (event.xbutton.button == Button1 && OnButton(event.xbutton.x, event.xbutton.y)) {
                pressed_ = true;
                Paint();
            }
            break;
        case ButtonRelease:
            if (event.xbutton.button == Button1 && pressed_) {
                pressed_ = false;
                if (OnButton(event.xbutton.x, event.xbutton.y))
                    done_ = true;
                else
                    Paint();
            }
            break;
        case ClientMessage:
            if (event.xclient.message_type == platform_.AtomFor("WM_PROTOCOLS") && event.xclient.format == 32 &&
                static_cast<Atom>(event.xclient.data.l[0]) == platform_.AtomFor("WM_DELETE_WINDOW"))
                done_ = true;
            break;
        default:
            break;
        }
    }

    X11Display& platform_;
    Display* dpy_;
    Window window_ = None;
    bool pressed_ = false;
    bool done_ = false;
};

}  // namespace

void X11Display::ErrorBox(const std::string& caption, const std::string& text) {
    if (!Alive()) return;
    ErrorDialog dialog(*this, caption, text);
    platform_.RunUntil([&] { return dialog.Done(); });
}

}  // namespace kit::lnx
