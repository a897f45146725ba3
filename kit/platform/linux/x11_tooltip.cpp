// The tray icon's tooltip: an override-redirect window made when it shows
// and destroyed when it hides, painted off screen like every other window.
#include "x11_tooltip.h"

#include <algorithm>

#include "x11_draw.h"
#include "x11_rules.h"

namespace kit::lnx {

namespace {

constexpr Argb kTipBack = 0xFFFFFFE1;
constexpr Argb kTipFrame = 0xFF767676;
constexpr Argb kTipText = 0xFF000000;

}  // namespace

// Show fills in the text, font, size and padding before the window exists, and Paint reads them
// back on each Expose. A nonzero window is what marks the tip as shown.
struct Tooltip::State final : EventSink {
    explicit State(X11Display& p) : x(p) {}

    void HandleEvent(const XEvent& e) override {
        // Paint redraws the whole window, so it waits for the last Expose of a batch, the one with
        // count 0.
        if (e.type == Expose && e.xexpose.count == 0) Paint();
    }

    void Paint() {
        if (!window || !x.Alive()) return;
        OffscreenCanvas canvas(x, window, size, kTipBack);
        Rect all{0, 0, size.width, size.height};
        canvas.Frame(all, 1, kTipFrame);
        canvas.DrawText({padX, padY}, text, font, kTipText, all);
        canvas.CopyToWindow();
        XFlush(x.Dpy());
    }

    X11Display& x;
    Window window = 0;
    std::string text;
    const X11Display::TextFont* font = nullptr;
    Size size;
    int padX = 0;
    int padY = 0;
};

Tooltip::Tooltip(X11Display& platform) : s_(std::make_unique<State>(platform)) {}

// Unregisters the State from the display before the State is freed.
Tooltip::~Tooltip() { Hide(); }

bool Tooltip::Shown() const { return s_->window != 0; }

void Tooltip::Show(const std::string& text, Point pointer, const Rect& owner) {
    // Hiding first keeps it to one window at a time, and means every early return below leaves the
    // tip hidden.
    Hide();
    X11Display& x = s_->x;
    if (text.empty() || !x.Alive()) return;
    int dpi = x.SystemDpi();
    s_->text = text;
    s_->font = x.FontFor(FontSpec{"Tahoma", std::max(1, ScaleForDpi(11, dpi)), false, false});
    if (!s_->font) return;
    s_->padX = ScaleForDpi(5, dpi);
    s_->padY = ScaleForDpi(2, dpi);
    // Padding counts on both sides: at 144 dpi padX is 8 and padY 3, adding 16 and 6 pixels.
    s_->size = {x.TextWidth(s_->font, text) + 2 * s_->padX, x.LineHeight(s_->font) + 2 * s_->padY};
    Rect monitor = x.ScreenNear({pointer.x, pointer.y, pointer.x + 1, pointer.y + 1}).monitor;
    Point at = tooltip::Place(pointer, s_->size, owner, monitor, ScaleForDpi(20, dpi));
    s_->window = x.CreatePopup({at.x, at.y, at.x + s_->size.width, at.y + s_->size.height}, ExposureMask,
                               "_NET_WM_WINDOW_TYPE_TOOLTIP", text);
    // Nothing is drawn here: mapping brings the Expose that this registration routes to Paint.
    x.Register(s_->window, s_.get());
    XMapRaised(x.Dpy(), s_->window);
    XFlush(x.Dpy());
}

void Tooltip::Hide() {
    if (!s_->window) return;
    X11Display& x = s_->x;
    // Done even when the display is dead; only the X calls need a live connection.
    x.Unregister(s_->window);
    if (x.Alive()) {
        XDestroyWindow(x.Dpy(), s_->window);
        XFlush(x.Dpy());
    }
    s_->window = 0;
}

}  // namespace kit::lnx
