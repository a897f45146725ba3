// Popup menus on Wayland: the same menu as on X11 (its layout, texts,
// fonts, colours and keys; the rules in x11_rules.h, menu::), for the
// panels that ask the item to open its own menu at a point (swaybar 1.7's
// ContextMenu) in a session without X.
//
// A Wayland client cannot place a window nor grab the pointer, so the menu
// is made of two layer-shell surfaces:
//   - the menu itself on the overlay layer, anchored to the top-left corner
//     of the output under the point with margins that put it at the point
//     (kept on the output as on X11), taking the keyboard exclusively, so
//     that Escape, the arrows, Home, End, Enter and the key letters reach
//     it;
//   - a transparent surface over the whole output on the top layer, below
//     the menu, that stands in for the X11 pointer grab: a press anywhere
//     off the menu lands on it and closes the menu. An xdg_popup would grab
//     the pointer itself, but its grab needs the serial of an input event
//     on one of this program's surfaces, and the click that opened the
//     menu went to the panel. The catcher is on a layer of its own, not
//     beside the menu on the overlay, because compositors differ in how
//     they stack surfaces within one layer.
// Positions are the panel's, in the compositor's layout (logical pixels).
// The menu is drawn at the integer scale of the output it is on, its text
// in the form's font brought from the resolution the form was last laid
// out for (its window's: not this output's when the scale changed after
// the splash went, or when the menu opens on another output) to that
// scale: the same menu as in a session started at that scale. When its
// output changes under it (a new scale, mode or place) an open menu is
// laid out and placed again at the panel's point, wholly on the output,
// never left off every output holding the keyboard; when its output is
// withdrawn, it closes.
//
// While a menu is open the windows on the overlay layer (the splash) step
// down to the top layer (wl_window.cpp): compositors stack the surfaces of
// one layer each their own way (sway 1.7 puts the newer one below, KWin
// above), and a menu must be above the splash and whole.
//
// Where the compositor has no layer shell (GNOME's Mutter) nothing can put
// a surface at a point or take a click elsewhere; a panel there (the
// AppIndicator extension) draws the menu itself over dbusmenu and never
// asks for this one, so the menu is dismissed with one line on stderr.
//
// Modal as on X11: PopupMenu runs the platform's loop until the menu
// closes, through a choice, Escape, a click elsewhere, the compositor
// closing either surface, not configuring them within 5 s, or going away.
//
// The compositor's word is checked as for the windows: the menu keeps its
// own size, and says so on stderr when it is asked for one that cannot be
// drawn; the surface beneath it, which the compositor must size to the
// output, takes the output's size when it is given none or one that cannot
// be drawn; a menu the compositor closes or never configures says so.
// Key letters are read where a US layout has them (menu::KeyLetterOf).
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "display_rules.h"
#include "kit/platform/utf8.h"
#include "wl_buffer.h"
#include "wl_display.h"
#include "wl_draw.h"
#include "wl_seat.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "x11_rules.h"

namespace kit::lnx {

namespace {

constexpr uint32_t kConfigureWaitMs = 5000;

// The seat's bare key codes, for what the menu's keys mean.
menu::Key MenuKeyOf(uint32_t code) {
    switch (code) {
    case KEY_ESC: return menu::Key::Escape;
    case KEY_UP: return menu::Key::Up;
    case KEY_DOWN: return menu::Key::Down;
    case KEY_HOME: return menu::Key::Home;
    case KEY_END: return menu::Key::End;
    case KEY_ENTER:
    case KEY_KPENTER: return menu::Key::Enter;
    default: return menu::Key::Other;
    }
}

// The transparent surface's one picture: zero bytes are transparent
// ARGB8888, so the memory is never written.
class ClearBuffer {
public:
    ClearBuffer(wl_shm* shm, Size size) {
        int stride = size.width * 4;
        bytes_ = static_cast<std::size_t>(stride) * static_cast<std::size_t>(size.height);
        int fd = memfd_create("menu-catcher", MFD_CLOEXEC);
        if (fd < 0) return;
        if (ftruncate(fd, static_cast<off_t>(bytes_)) == 0) {
            // Kept with its buffer, so that a protocol error about it names it.
            pool_ = wl_shm_create_pool(shm, fd, static_cast<int32_t>(bytes_));
            buffer_ = wl_shm_pool_create_buffer(pool_, 0, size.width, size.height, stride, WL_SHM_FORMAT_ARGB8888);
        }
        close(fd);
    }
    ~ClearBuffer() {
        if (buffer_) wl_buffer_destroy(buffer_);
        if (pool_) wl_shm_pool_destroy(pool_);
    }
    ClearBuffer(const ClearBuffer&) = delete;
    ClearBuffer& operator=(const ClearBuffer&) = delete;
    wl_buffer* Buffer() const { return buffer_; }

private:
    wl_shm_pool* pool_ = nullptr;
    wl_buffer* buffer_ = nullptr;
    std::size_t bytes_ = 0;
};

class WlMenu final : private WlInput {
public:
    WlMenu(WaylandDisplay& d, const std::vector<MenuEntry>& entries, Point at, const FontSpec& font)
        : d_(d), entries_(entries), at_(at), font_(font), layoutDpi_(d.LayoutDpi()) {
        const WaylandDisplay::Output* output = OutputAt(at);
        output_ = output ? output->output : nullptr;
        Layout();
        // Whatever stands on the overlay layer with it (the splash) steps
        // down to the top layer while the menu is open: compositors stack
        // surfaces within one layer each its own way (sway puts the newer
        // one below), and the menu must be above and whole.
        d_.MenuOpened(true);

        buffers_ = std::make_unique<WlBuffers>(d_.Shm(), d_.Program().name.c_str(), [this] {
            if (paintWaiting_) Paint();
        });
        wl_output* where = output_;
        const char* ns = d_.Program().name.c_str();

        catcherSurface_ = wl_compositor_create_surface(d_.Compositor());
        catcher_ = zwlr_layer_shell_v1_get_layer_surface(d_.LayerShell(), catcherSurface_, where,
                                                         ZWLR_LAYER_SHELL_V1_LAYER_TOP, ns);
        static const zwlr_layer_surface_v1_listener catcherListener = {
            [](void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t w, uint32_t h) {
                static_cast<WlMenu*>(data)->CatcherConfigured(serial, w, h);
            },
            [](void* data, zwlr_layer_surface_v1*) { static_cast<WlMenu*>(data)->ClosedByCompositor(); },
        };
        zwlr_layer_surface_v1_add_listener(catcher_, &catcherListener, this);
        zwlr_layer_surface_v1_set_anchor(catcher_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        zwlr_layer_surface_v1_set_size(catcher_, 0, 0);
        // Over the panels too: a click on the bar closes the menu as well.
        zwlr_layer_surface_v1_set_exclusive_zone(catcher_, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(catcher_, 0);

        surface_ = wl_compositor_create_surface(d_.Compositor());
        layer_ = zwlr_layer_shell_v1_get_layer_surface(d_.LayerShell(), surface_, where,
                                                       ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, ns);
        static const zwlr_layer_surface_v1_listener menuListener = {
            [](void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t w, uint32_t h) {
                static_cast<WlMenu*>(data)->MenuConfigured(serial, w, h);
            },
            [](void* data, zwlr_layer_surface_v1*) { static_cast<WlMenu*>(data)->ClosedByCompositor(); },
        };
        zwlr_layer_surface_v1_add_listener(layer_, &menuListener, this);
        zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, 1);   // exclusive
        Place();

        if (WlSeat* seat = d_.Seat()) seat->Listen(catcherSurface_, &catcherInput_, 1);
        wl_surface_commit(catcherSurface_);
        wl_surface_commit(surface_);
        d_.Flush();
        // Its output changed under it (a new scale, mode or position): it
        // is laid out and placed again at the point it was asked for, so
        // that it is drawn at the output's new scale and stays on it; its
        // output withdrawn: it closes.
        d_.AddOutputListener(this, [this](const wl_output* changed, bool gone) {
            if (done_ || (changed && changed != output_)) return;
            if (gone) {
                Say("the menu's output went away; the menu is closed");
                Close(-1);
            } else if (Layout()) {
                Place();
                wl_surface_commit(surface_);
                d_.Flush();
            }
        });
    }

    ~WlMenu() override {
        d_.RemoveOutputListener(this);
        d_.MenuOpened(false);
        if (WlSeat* seat = d_.Seat()) {
            seat->Forget(surface_);
            seat->Forget(catcherSurface_);
        }
        zwlr_layer_surface_v1_destroy(layer_);
        wl_surface_destroy(surface_);
        zwlr_layer_surface_v1_destroy(catcher_);
        wl_surface_destroy(catcherSurface_);
        buffers_.reset();
        clear_.reset();
        if (d_.Alive()) d_.Flush();
    }

    WlMenu(const WlMenu&) = delete;
    WlMenu& operator=(const WlMenu&) = delete;

    int Run() {
        bool late = false;
        TimerId timer = d_.Platform().StartTimer(kConfigureWaitMs, [&] { late = !(shown_ && catcherShown_); });
        d_.Platform().RunUntil([&] { return done_ || late || !d_.Alive(); });
        if (timer) d_.Platform().StopTimer(timer);
        if (late && !done_) {
            std::fprintf(stderr, "%s: the compositor did not configure the menu within %u s; it is not shown\n",
                         d_.Program().name.c_str(), kConfigureWaitMs / 1000);
            return -1;
        }
        return done_ ? chosen_ : -1;
    }

private:
    // The menu's size and place for its output as it is now, its text in
    // the form's font at the output's scale (the form's layout, and the
    // font with it, was made for the resolution it last had, which need
    // not be this output's: a scale changed after the splash went, another
    // output beside it). True when any of it changed.
    bool Layout() {
        const WaylandDisplay::Output* output = output_ ? d_.Find(output_) : nullptr;
        Rect area = LogicalArea(output);
        int scale = output ? std::clamp(output->scale, 1, 8) : 1;
        FontSpec plain = font_;
        plain.bold = false;
        plain.pixelHeight = std::max(1, static_cast<int>((static_cast<int64_t>(font_.pixelHeight) * 96 * scale +
                                                          layoutDpi_ / 2) / std::max(1, layoutDpi_)));
        if (laidOut_ && scale == scale_ && area == area_ && plain == plain_) return false;
        laidOut_ = true;
        area_ = area;
        outputSize_ = {area.Width(), area.Height()};
        scale_ = scale;
        metrics_ = menu::MetricsFor(96 * scale_);
        plain_ = plain;
        bold_ = plain_;
        bold_.bold = true;
        underline_ = std::max(1, scale_);

        WlFonts& fonts = d_.Fonts();
        std::vector<int> widths;
        for (const MenuEntry& e : entries_) widths.push_back(fonts.TextWidth(fonts.For(FontOf(e)), e.caption));
        size_ = menu::MenuSize(widths, metrics_);
        // A buffer's size must be a multiple of its scale.
        size_.width = (size_.width + scale_ - 1) / scale_ * scale_;
        size_.height = (size_.height + scale_ - 1) / scale_ * scale_;
        logical_ = {size_.width / scale_, size_.height / scale_};
        place_ = menu::Place(at_, logical_, area);
        return true;
    }

    // Tells the compositor the menu's size and place (margins from the
    // output's edge, whatever panels reserve); the next commit carries it.
    void Place() {
        zwlr_layer_surface_v1_set_size(layer_, static_cast<uint32_t>(logical_.width),
                                       static_cast<uint32_t>(logical_.height));
        zwlr_layer_surface_v1_set_margin(layer_, place_.y - area_.top, 0, 0, place_.x - area_.left);
        if (WlSeat* seat = d_.Seat()) seat->Listen(surface_, this, scale_);
    }

    // The output the panel's point is on (the nearest one when it is on
    // none), in the compositor's layout.
    const WaylandDisplay::Output* OutputAt(Point at) const {
        const WaylandDisplay::Output* best = nullptr;
        long long bestDistance = LLONG_MAX;
        for (const auto& o : d_.Outputs()) {
            Rect r = LogicalArea(o.get());
            long long dx = at.x < r.left ? r.left - at.x : at.x >= r.right ? at.x - r.right + 1 : 0;
            long long dy = at.y < r.top ? r.top - at.y : at.y >= r.bottom ? at.y - r.bottom + 1 : 0;
            long long distance = dx * dx + dy * dy;
            if (distance < bestDistance) best = o.get(), bestDistance = distance;
        }
        return best;
    }

    static Rect LogicalArea(const WaylandDisplay::Output* o) {
        if (!o) return Rect{0, 0, 800, 600};
        int s = std::clamp(o->scale, 1, 8);
        int w = o->logicalWidth > 0 ? o->logicalWidth : o->modeWidth / s;
        int h = o->logicalHeight > 0 ? o->logicalHeight : o->modeHeight / s;
        if (w <= 0 || h <= 0) w = 800, h = 600;
        return Rect{o->x, o->y, o->x + w, o->y + h};
    }

    const FontSpec& FontOf(const MenuEntry& e) const { return e.isDefault ? bold_ : plain_; }

    void Say(const std::string& what) const {
        std::fprintf(stderr, "%s: %s\n", d_.Program().name.c_str(), what.c_str());
    }

    static int Length(uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT32_MAX)); }

    void CatcherConfigured(uint32_t serial, uint32_t width, uint32_t height) {
        zwlr_layer_surface_v1_ack_configure(catcher_, serial);
        if (done_) return;
        // Anchored to every edge with no size of its own, it must be given
        // one: where it is not, or not one that can be drawn, it takes the
        // output's, so that a click beside the menu still closes it.
        int w = Length(width), h = Length(height);
        if (w <= 0 || h <= 0 || w > kMaxSurface || h > kMaxSurface) {
            if (!catcherSizeSaid_) {
                catcherSizeSaid_ = true;
                Say("the Wayland compositor gave the surface beneath the menu a size of " + std::to_string(w) +
                    " x " + std::to_string(h) + "; it takes the output's, " + std::to_string(outputSize_.width) +
                    " x " + std::to_string(outputSize_.height));
            }
            w = outputSize_.width;
            h = outputSize_.height;
        }
        if (!clear_ || clearSize_ != Size{w, h}) {
            clear_ = std::make_unique<ClearBuffer>(d_.Shm(), Size{w, h});
            clearSize_ = Size{w, h};
        }
        if (!clear_->Buffer()) return;
        wl_surface_attach(catcherSurface_, clear_->Buffer(), 0, 0);
        wl_surface_damage_buffer(catcherSurface_, 0, 0, w, h);
        wl_surface_commit(catcherSurface_);
        catcherShown_ = true;
        d_.Flush();
    }

    void MenuConfigured(uint32_t serial, uint32_t width, uint32_t height) {
        zwlr_layer_surface_v1_ack_configure(layer_, serial);
        if (done_) return;
        // It keeps its own size; one that cannot be drawn is worth a line.
        SurfaceSize own{logical_.width, logical_.height};
        if (!SizeFromConfigure(Length(width), Length(height), own) && !menuSizeSaid_) {
            menuSizeSaid_ = true;
            Say("the Wayland compositor asked for a menu of " + std::to_string(width) + " x " +
                std::to_string(height) + ", which cannot be drawn; it keeps its size of " +
                std::to_string(own.width) + " x " + std::to_string(own.height));
        }
        shown_ = true;
        Paint();
    }

    void ClosedByCompositor() {
        if (done_) return;
        Say(shown_ ? "the Wayland compositor closed the menu"
                   : "the Wayland compositor closed the menu before it was shown");
        Close(-1);
    }

    bool Inside(Point p) const { return p.x >= 0 && p.y >= 0 && p.x < size_.width && p.y < size_.height; }

    int EnabledItemAt(Point p) const {
        if (!Inside(p)) return -1;
        int i = menu::ItemAt(p, static_cast<int>(entries_.size()), size_.width, metrics_);
        return i >= 0 && entries_[static_cast<std::size_t>(i)].enabled ? i : -1;
    }

    void Highlight(int index) {
        if (index == highlight_) return;
        highlight_ = index;
        Paint();
    }

    void Close(int chosen) {
        if (done_) return;
        chosen_ = chosen;
        done_ = true;
    }

    // --- WlInput (the menu's surface) ---
    void PointerMotion(Point at) override { Highlight(EnabledItemAt({at.x * scale_, at.y * scale_})); }

    void PointerButton(Point at, uint32_t, bool pressed, uint32_t) override {
        if (done_ || pressed) return;
        if (int i = EnabledItemAt({at.x * scale_, at.y * scale_}); i >= 0) Close(i);
    }

    void PointerLeave() override { Highlight(-1); }

    void Key(uint32_t code, bool pressed, uint32_t) override {
        if (!pressed || done_) return;
        menu::KeyAction a = menu::OnKey(entries_, highlight_, MenuKeyOf(code), menu::KeyLetterOf(code));
        if (a.kind == menu::KeyAction::Close)
            Close(a.index);
        else if (a.kind == menu::KeyAction::Highlight)
            Highlight(a.index);
    }

    // The catcher's: a press anywhere on it is a click off the menu.
    struct Catcher final : WlInput {
        explicit Catcher(WlMenu& m) : menu(m) {}
        void PointerMotion(Point) override {}
        void PointerButton(Point, uint32_t, bool pressed, uint32_t) override {
            if (pressed) menu.Close(-1);
        }
        void PointerLeave() override {}
        void Key(uint32_t, bool, uint32_t) override {}
        WlMenu& menu;
    };

    void Paint() {
        if (!shown_ || !d_.Alive() || done_) return;
        WlBuffers::Buffer* b = buffers_->Free(size_);
        if (!b) {
            paintWaiting_ = true;
            return;
        }
        paintWaiting_ = false;
        WlFonts& fonts = d_.Fonts();
        {
            WlCanvas s(fonts, b->pixels, size_, b->stride, menu::kBack);
            Rect all{0, 0, size_.width, size_.height};
            s.Frame(all, metrics_.border, menu::kFrame);
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                const MenuEntry& e = entries_[i];
                Rect row = menu::ItemRect(static_cast<int>(i), size_.width, metrics_);
                if (static_cast<int>(i) == highlight_) {
                    s.FillRect(row, menu::kHighlight);
                    s.Frame(row, 1, menu::kHighlightFrame);
                }
                const FontSpec& spec = FontOf(e);
                const WlFonts::Face* face = fonts.For(spec);
                int top = row.top + (metrics_.itemHeight - WlFonts::LineHeight(face)) / 2;
                int baseline = top + WlFonts::Baseline(face);
                Argb colour = e.enabled ? menu::kText : menu::kGreyed;
                s.DrawText({metrics_.textLeft, top}, e.caption, spec, colour, all);
                if (e.keyIndex >= 0 && static_cast<std::size_t>(e.keyIndex) < e.caption.size()) {
                    auto k = static_cast<std::size_t>(e.keyIndex);
                    int from = metrics_.textLeft + fonts.TextWidth(face, e.caption.substr(0, k));
                    int width = fonts.TextWidth(face, e.caption.substr(k, platform::DecodeUtf8(e.caption, k).length));
                    int y = baseline + underline_;
                    s.FillRect({from, y, from + width, y + underline_}, colour);
                }
            }
        }
        // A new scale goes with the first buffer of the new size.
        if (bufferScale_ != scale_) {
            wl_surface_set_buffer_scale(surface_, scale_);
            bufferScale_ = scale_;
        }
        wl_surface_attach(surface_, b->buffer, 0, 0);
        wl_surface_damage_buffer(surface_, 0, 0, size_.width, size_.height);
        wl_surface_commit(surface_);
        b->busy = true;
        d_.Flush();
    }

    WaylandDisplay& d_;
    std::vector<MenuEntry> entries_;
    Point at_;                  // the panel's point
    FontSpec font_;             // the form's, at layoutDpi_
    int layoutDpi_ = 96;
    wl_output* output_ = nullptr;
    bool laidOut_ = false;
    Rect area_;                 // the output's, in the compositor's layout
    Point place_;               // the menu's top-left corner there
    int scale_ = 1;
    int bufferScale_ = 1;       // the last set_buffer_scale sent
    menu::Metrics metrics_;
    FontSpec plain_, bold_;
    int underline_ = 1;
    Size size_;                 // in pixels
    Size logical_;              // in the compositor's coordinates
    Size outputSize_;           // the output's, in its coordinates
    bool menuSizeSaid_ = false, catcherSizeSaid_ = false;
    std::unique_ptr<WlBuffers> buffers_;
    std::unique_ptr<ClearBuffer> clear_;
    Size clearSize_;
    Catcher catcherInput_{*this};
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    wl_surface* catcherSurface_ = nullptr;
    zwlr_layer_surface_v1* catcher_ = nullptr;
    bool shown_ = false, catcherShown_ = false, paintWaiting_ = false;
    int highlight_ = -1;
    int chosen_ = -1;
    bool done_ = false;
};

}  // namespace

int WaylandDisplay::PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font) {
    if (entries.empty() || !Alive() || platform_.Quitting()) return -1;
    if (!layerShell_ || !compositor_ || !shm_) {
        if (!menuRefusalSaid_) {
            menuRefusalSaid_ = true;
            std::fprintf(stderr,
                         "%s: the tray's menu cannot open here: this compositor cannot put a menu at a point "
                         "(no layer shell); only a panel that draws it itself (over dbusmenu) shows it\n",
                         Program().name.c_str());
        }
        return -1;
    }
    WlMenu menu(*this, entries, at, font);
    return menu.Run();
}

}  // namespace kit::lnx
