// Popup menus.
//
// A menu is an override-redirect window built afresh for every PopupMenu()
// call and painted with the backend's canvas into a pixmap, so that a
// highlight moving over the items never flickers. It is modal the way desktop
// menus are: it holds the pointer, so that every click, on it or anywhere
// else, comes to it, and the keyboard; PopupMenu() runs a nested loop until
// it closes. Timers and other windows keep being served meanwhile.
//
// The grabs need a viewable window, and a menu whose keyboard grab failed
// would never hear its keys. An override-redirect window is viewable as soon
// as the server has mapped it, so the grabs are asked for right behind the
// map request (keys typed the moment the menu shows are not lost), again on
// MapNotify and Expose, and retried briefly while another client still holds
// one. A menu that can never hold the pointer closes rather than stay on
// screen with nothing able to dismiss it.
//
// The geometry and keyboard rules are in x11_rules.h (menu::). Start
// reading at X11Display::PopupMenu at the end of this file.
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>

#include "kit/platform/utf8.h"
#include "x11_draw.h"
#include "x11_rules.h"

namespace kit::lnx {

namespace {

constexpr uint32_t kGrabRetryMs = 25;
constexpr int kGrabAttempts = 40;

// Keysyms, for what the menu's keys mean; the keypad's arrows and Enter
// count as the others.
menu::Key MenuKeyOf(KeySym sym) {
    switch (sym) {
    case XK_Escape: return menu::Key::Escape;
    case XK_Up:
    case XK_KP_Up: return menu::Key::Up;
    case XK_Down:
    case XK_KP_Down: return menu::Key::Down;
    case XK_Home: return menu::Key::Home;
    case XK_End: return menu::Key::End;
    case XK_Return:
    case XK_KP_Enter: return menu::Key::Enter;
    default: return menu::Key::Other;
    }
}

// --- the menu -----------------------------------------------------------------

class Menu final : public EventSink {
public:
    Menu(X11Display& x, const std::vector<MenuEntry>& entries, Point at, const FontSpec& font)
        : x_(x), entries_(entries) {
        int dpi = x.SystemDpi();
        metrics_ = menu::MetricsFor(dpi);
        // The layer hands over the form's font, already scaled with the
        // form to the system's resolution.
        FontSpec plain = font;
        plain.bold = false;
        FontSpec bold = plain;
        bold.bold = true;
        regular_ = x.FontFor(plain);
        bold_ = x.FontFor(bold);
        if (!bold_) bold_ = regular_;
        underline_ = std::max(1, ScaleForDpi(1, dpi));

        std::vector<int> widths;
        for (const MenuEntry& e : entries_) widths.push_back(x.TextWidth(FontOf(e), e.caption));
        size_ = menu::MenuSize(widths, metrics_);
        Rect monitor = x.ScreenNear({at.x, at.y, at.x + 1, at.y + 1}).monitor;
        Point p = menu::Place(at, size_, monitor);

        window_ = x.CreatePopup({p.x, p.y, p.x + size_.width, p.y + size_.height},
                                ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                                    PointerMotionMask | LeaveWindowMask | KeyPressMask,
                                "_NET_WM_WINDOW_TYPE_POPUP_MENU", "Menu");
        x.Register(window_, this);
        XMapRaised(x.Dpy(), window_);
        XFlush(x.Dpy());
    }

    ~Menu() override {
        if (retry_) x_.Platform().StopTimer(retry_);
        x_.Unregister(window_);
        if (!x_.Alive()) return;
        Display* dpy = x_.Dpy();
        if (pointerHeld_) XUngrabPointer(dpy, CurrentTime);
        if (keyboardHeld_) XUngrabKeyboard(dpy, CurrentTime);
        XDestroyWindow(dpy, window_);
        XFlush(dpy);
    }

    int Run() {
        Grab();
        x_.Platform().RunUntil([this] { return done_ || !x_.Alive(); });
        return done_ ? chosen_ : -1;
    }

    void HandleEvent(const XEvent& e) override {
        if (done_) return;
        switch (e.type) {
        case MapNotify:
            Grab();
            break;
        case Expose:
            if (e.xexpose.count == 0) Paint();
            Grab();
            break;
        case UnmapNotify:
        case DestroyNotify:
            Close(-1);
            break;
        case MotionNotify:
            Hover({e.xmotion.x, e.xmotion.y});
            break;
        case LeaveNotify:
            Highlight(-1);
            break;
        case ButtonPress:
            if (IsWheel(e.xbutton.button)) break;
            if (!Inside({e.xbutton.x, e.xbutton.y})) Close(-1);
            break;
        case ButtonRelease:
            if (IsWheel(e.xbutton.button)) break;
            if (int i = EnabledItemAt({e.xbutton.x, e.xbutton.y}); i >= 0) Close(i);
            break;
        case KeyPress:
            Key(e.xkey);
            break;
        default:
            break;
        }
    }

private:
    static bool IsWheel(unsigned button) { return button >= 4 && button <= 7; }

    const X11Display::TextFont* FontOf(const MenuEntry& e) const { return e.isDefault ? bold_ : regular_; }

    bool Inside(Point p) const { return p.x >= 0 && p.y >= 0 && p.x < size_.width && p.y < size_.height; }

    int EnabledItemAt(Point p) const {
        if (!Inside(p)) return -1;
        int i = menu::ItemAt(p, static_cast<int>(entries_.size()), size_.width, metrics_);
        return i >= 0 && entries_[static_cast<std::size_t>(i)].enabled ? i : -1;
    }

    void Hover(Point p) { Highlight(EnabledItemAt(p)); }

    void Highlight(int index) {
        if (index == highlight_) return;
        highlight_ = index;
        Paint();
    }

    void Close(int chosen) {
        chosen_ = chosen;
        done_ = true;
    }

    void Key(XKeyEvent key) {
        char text[8];
        KeySym sym = NoSymbol;
        XLookupString(&key, text, sizeof text, &sym, nullptr);
        // Key letters are ASCII letters and digits, whose keysyms are the
        // characters themselves.
        char32_t typed = sym >= 0x20 && sym <= 0x7E ? static_cast<char32_t>(sym) : 0;
        menu::KeyAction a = menu::OnKey(entries_, highlight_, MenuKeyOf(sym), typed);
        if (a.kind == menu::KeyAction::Close)
            Close(a.index);
        else if (a.kind == menu::KeyAction::Highlight)
            Highlight(a.index);
    }

    void Grab() {
        if (pointerHeld_ && keyboardHeld_) return;
        Display* dpy = x_.Dpy();
        // Not owner_events: every pointer event, over the menu or not, comes
        // to the menu in its own coordinates. With owner_events a click on
        // the tray icon, which is this program's window too, would go to the
        // icon and open a second menu inside this one.
        if (!pointerHeld_) {
            pointerHeld_ = XGrabPointer(dpy, window_, False,
                                        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask,
                                        GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        }
        if (!keyboardHeld_) {
            keyboardHeld_ =
                XGrabKeyboard(dpy, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        }
        if ((pointerHeld_ && keyboardHeld_) || retry_) return;
        retry_ = x_.Platform().StartTimer(kGrabRetryMs, [this] { RetryGrab(); });
        if (!retry_ && !pointerHeld_) Close(-1);
    }

    void RetryGrab() {
        ++attempts_;
        Grab();
        if (pointerHeld_ && keyboardHeld_) {
            StopRetry();
        } else if (attempts_ >= kGrabAttempts) {
            StopRetry();
            // Without the pointer nothing could close the menu; without
            // only the keyboard it still works with the mouse.
            if (!pointerHeld_) Close(-1);
        }
    }

    void StopRetry() {
        x_.Platform().StopTimer(retry_);
        retry_ = 0;
    }

    void Paint() {
        if (!x_.Alive()) return;
        OffscreenCanvas s(x_, window_, size_, menu::kBack);
        Rect all{0, 0, size_.width, size_.height};
        s.Frame(all, metrics_.border, menu::kFrame);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const MenuEntry& e = entries_[i];
            Rect row = menu::ItemRect(static_cast<int>(i), size_.width, metrics_);
            if (static_cast<int>(i) == highlight_) {
                s.FillRect(row, menu::kHighlight);
                s.Frame(row, 1, menu::kHighlightFrame);
            }
            const X11Display::TextFont* font = FontOf(e);
            int top = row.top + (metrics_.itemHeight - x_.LineHeight(font)) / 2;
            int baseline = top + x_.Baseline(font);
            Argb colour = e.enabled ? menu::kText : menu::kGreyed;
            s.DrawText({metrics_.textLeft, top}, e.caption, font, colour, all);
            if (e.keyIndex >= 0 && static_cast<std::size_t>(e.keyIndex) < e.caption.size()) {
                auto k = static_cast<std::size_t>(e.keyIndex);
                int from = metrics_.textLeft + x_.TextWidth(font, e.caption.substr(0, k));
                int width = x_.TextWidth(font, e.caption.substr(k, DecodeUtf8(e.caption, k).length));
                int y = baseline + underline_;
                s.FillRect({from, y, from + width, y + underline_}, colour);
            }
        }
        s.CopyToWindow();
        XFlush(x_.Dpy());
    }

    X11Display& x_;
    std::vector<MenuEntry> entries_;
    menu::Metrics metrics_;
    const X11Display::TextFont* regular_ = nullptr;
    const X11Display::TextFont* bold_ = nullptr;
    int underline_ = 1;
    Size size_;
    Window window_ = 0;
    bool pointerHeld_ = false;
    bool keyboardHeld_ = false;
    TimerId retry_ = 0;
    int attempts_ = 0;
    int highlight_ = -1;
    int chosen_ = -1;
    bool done_ = false;
};

}  // namespace

// --- the seam --------------------------------------------------------------------

int X11Display::PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font) {
    if (entries.empty() || !Alive() || platform_.Quitting()) return -1;
    if (!FontFor(font)) return -1;
    Menu menu(*this, entries, at, font);
    return menu.Run();
}

}  // namespace kit::lnx
