// The error box and the fatal report.
//
// A small dialog in the manner of a desktop message box: a white panel with
// a red round error sign and the text, a grey strip below with one OK
// button. It is a managed dialog window (the window manager frames it and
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
#include <cmath>
#include <cstdio>
#include <sstream>

#include "x11_draw.h"

namespace kit::lnx {

namespace {

constexpr Argb kPanel = 0xFFFFFFFF;
constexpr Argb kStrip = 0xFFF0F0F0;
constexpr Argb kText = 0xFF000000;
constexpr Argb kButtonFace = 0xFFE1E1E1;
constexpr Argb kButtonBorder = 0xFF0078D7;  // the default button's accent

// The error sign: a red disc with a white cross, antialiased by sampling
// each pixel 4 x 4 times.
Bitmap ErrorSign(int size) {
    Bitmap b;
    b.width = b.height = size;
    b.pixels.assign(static_cast<std::size_t>(size) * size, 0);
    double c = size / 2.0, r = size / 2.0 - 0.5;
    double arm = size * 0.19, half = std::max(1.0, size * 0.055);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int disc = 0, edge = 0, cross = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double px = x + (sx + 0.5) / 4 - c, py = y + (sy + 0.5) / 4 - c;
                    double d = std::sqrt(px * px + py * py);
                    if (d > r) continue;
                    ++disc;
                    if (d > r - std::max(1.0, size / 32.0)) ++edge;
                    // Two diagonal bars, each `arm` long from the centre.
                    double u = (px + py) / std::sqrt(2.0), v = (px - py) / std::sqrt(2.0);
                    if ((std::abs(u) <= half && std::abs(v) <= arm) || (std::abs(v) <= half && std::abs(u) <= arm))
                        ++cross;
                }
            if (!disc) continue;
            // Red body, a darker rim, white cross; mixed by coverage.
            double fr = 0, fg = 0, fb = 0;
            int body = disc - edge - cross;
            fr += body * 232.0 + edge * 160.0 + cross * 255.0;
            fg += body * 17.0 + edge * 10.0 + cross * 255.0;
            fb += body * 35.0 + edge * 20.0 + cross * 255.0;
            auto channel = [&](double sum) { return static_cast<Argb>(std::lround(sum / disc)); };
            Argb alpha = static_cast<Argb>(std::lround(disc * 255.0 / 16));
            b.pixels[static_cast<std::size_t>(y) * size + x] =
                alpha << 24 | channel(fr) << 16 | channel(fg) << 8 | channel(fb);
        }
    return b;
}

class ErrorDialog final : private EventSink {
public:
    ErrorDialog(X11Display& platform, const std::string& caption, const std::string& text)
        : platform_(platform), dpy_(platform.Dpy()) {
        Layout(text);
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
    // Sizes everything at the system's resolution: the text wrapped to a
    // readable width, the sign beside it, the button in a strip below.
    void Layout(const std::string& text) {
        int dpi = platform_.SystemDpi();
        auto s = [dpi](int v) { return ScaleForDpi(v, dpi); };
        font_ = FontSpec{"Tahoma", s(11), false, false};
        pad_ = s(12);
        icon_ = ErrorSign(s(32));
        button_ = Size{s(75), s(23)};
        stripHeight_ = button_.height + 2 * s(11);

        Wrap(text, s(420));
        int textWidth = 0;
        for (const std::string& line : lines_)
            textWidth = std::max(textWidth, platform_.MeasureText(line, font_).width);
        lineHeight_ = std::max(1, platform_.MeasureText("Xg", font_).height);
        int textHeight = lineHeight_ * static_cast<int>(lines_.size());

        textLeft_ = pad_ + icon_.width + s(10);
        int panelHeight = std::max(icon_.height, textHeight) + 2 * pad_;
        textTop_ = pad_ + std::max(0, (icon_.height - textHeight) / 2);
        size_.width = std::max({textLeft_ + textWidth + 2 * pad_, button_.width + 2 * pad_, s(220)});
        size_.height = panelHeight + stripHeight_;
        buttonRect_ = Rect{size_.width - pad_ - button_.width, panelHeight + s(11), size_.width - pad_,
                           panelHeight + s(11) + button_.height};
    }

    // A managed, modal dialog above the others, centred on the monitor that
    // holds the pointer.
    void CreateBoxWindow(const std::string& caption) {
        Point pointer{};
        if (!platform_.Platform().ReadPointer(pointer)) pointer = {0, 0};
        ScreenInfo screen = platform_.ScreenNear(Rect{pointer.x, pointer.y, pointer.x + 1, pointer.y + 1});
        const Rect& area = screen.workArea;
        int left = area.left + (area.Width() - size_.width) / 2;
        int top = area.top + (area.Height() - size_.height) / 2;

        int screenNo = platform_.ScreenNumber();
        XSetWindowAttributes a{};
        a.background_pixel = ToXftColor(DefaultVisual(dpy_, screenNo), kPanel).pixel;
        a.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        window_ = XCreateWindow(dpy_, platform_.Root(), left, top, static_cast<unsigned>(size_.width),
                                static_cast<unsigned>(size_.height), 0, CopyFromParent, InputOutput,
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
            hints->min_width = hints->max_width = size_.width;
            hints->min_height = hints->max_height = size_.height;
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

    void Wrap(const std::string& text, int maxWidth) {
        std::istringstream paragraphs(text);
        std::string paragraph;
        while (std::getline(paragraphs, paragraph)) {
            std::istringstream words(paragraph);
            std::string word, line;
            bool any = false;
            while (words >> word) {
                any = true;
                std::string candidate = line.empty() ? word : line + ' ' + word;
                if (!line.empty() && platform_.MeasureText(candidate, font_).width > maxWidth) {
                    lines_.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
            }
            lines_.push_back(any ? line : std::string());
        }
        if (lines_.empty()) lines_.emplace_back();
    }

    void Paint() {
        if (!platform_.Alive()) return;
        OffscreenCanvas canvas(platform_, window_, size_, kPanel);
        int panel = size_.height - stripHeight_;
        canvas.FillRect({0, panel, size_.width, size_.height}, kStrip);
        canvas.DrawBitmap({pad_, pad_}, icon_);
        Rect clip{0, 0, size_.width - pad_, panel};
        for (std::size_t i = 0; i < lines_.size(); ++i)
            canvas.DrawText({textLeft_, textTop_ + static_cast<int>(i) * lineHeight_}, lines_[i], font_, kText,
                            clip);

        const Rect& b = buttonRect_;
        canvas.FillRect(b, kButtonBorder);
        int inset = pressed_ ? 2 : 1;
        canvas.FillRect({b.left + inset, b.top + inset, b.right - inset, b.bottom - inset},
                        pressed_ ? 0xFFCCE4F7 : kButtonFace);
        Size label = platform_.MeasureText("OK", font_);
        canvas.DrawText({b.left + (b.Width() - label.width) / 2, b.top + (b.Height() - label.height) / 2}, "OK",
                        font_, kText, b);
        canvas.CopyToWindow();
    }

    bool OnButton(int x, int y) const {
        return x >= buttonRect_.left && x < buttonRect_.right && y >= buttonRect_.top && y < buttonRect_.bottom;
    }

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
    FontSpec font_;
    Bitmap icon_;
    std::vector<std::string> lines_;
    Size size_, button_;
    Rect buttonRect_;
    int pad_ = 12, stripHeight_ = 45, textLeft_ = 0, textTop_ = 0, lineHeight_ = 13;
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
