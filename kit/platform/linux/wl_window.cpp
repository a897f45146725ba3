// Top-level windows on Wayland: the form, as a surface of its own painted
// into shared-memory buffers (wl_buffer.h) through the memory canvas
// (wl_draw.h), with the same layout and text as the X11 window.
//
// Its role, chosen by what the compositor offers:
//   - zwlr_layer_shell_v1 (sway and the other wlroots compositors, KWin): a
//     layer surface on the overlay layer, above every window, anchored to
//     no edge, which the compositor centres on the output (less the panels'
//     exclusive zones, as the X11 splash is centred in the work area),
//     taking no keyboard focus and carrying no decoration. It has no
//     taskbar button: a layer surface is no window of the desktop's.
//   - else an xdg_toplevel (GNOME's Mutter, weston): a window the
//     compositor places, of fixed size, asked for no server-side frame
//     where a decoration manager exists (there is no frame otherwise: a
//     Wayland compositor draws none unless asked), titled and named by the
//     program's desktop id so that the desktop shows its icon. The
//     launcher's activation token (XDG_ACTIVATION_TOKEN) is handed to
//     xdg_activation_v1, so a compositor that honours it raises and
//     focuses the window, and is then taken out of the environment.
// Neither role lets a client place itself: the position the layer worked
// out is not used. The window's size is the layer's, in pixels. The layer
// surface takes no input (an empty input region): a click on it goes to
// what is beneath. While one of the program's menus is open it stands on
// the top layer, still above every window but below the menu on the
// overlay (wl_menu.cpp), where a compositor may stack a newer surface
// below an older one; it goes back to the overlay when the menu closes.
//
// Scale: the layer lays the form out for a resolution, which stands for a
// scale (96 dpi is 1), always from the description's own layout, so that
// after any sequence of changes the window is what a start at the last
// scale makes of it; the display keeps the resolution of the last layout
// for the menus (LayoutDpi). Where the compositor offers wp_fractional_scale_v1
// and wp_viewporter the surface hears its preferred scale and draws at the
// output's own pixels, the viewport giving its size in surface
// coordinates; elsewhere it follows the integer scale of the outputs it
// stands on (wl_surface.enter/leave) through set_buffer_scale. Until the
// surface stands on an output it keeps the scale of the output its layout
// was made for: a preferred scale told before that is the compositor's
// default for a surface that is nowhere yet (KWin 5.27 tells 1 at once,
// and 1.5 only once the surface is on an output of 1.5), and following it
// would show the first frame blurred, drawn at 1 and stretched. A change of
// scale reaches the layer as a change of resolution (OnDpiChanged), which
// lays the form out again and sets its new size here. The window is drawn
// at the scale its layout was made for, never at one it is only moving
// to: the new buffer scale goes to the compositor in the same commit as a
// buffer of the new layout's size, so no frame shows the old pixels at the
// new scale (half or twice the window's size).
//
// The compositor's word is checked: a configure of 0 x 0 means "choose
// yourself"; one beyond what a buffer can hold is refused with a line on
// stderr and the window keeps its size; a layer surface that the
// compositor closes (its output went away) is dropped with a line; a
// window that is never configured says so and is never drawn.
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "display_rules.h"
#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wl_buffer.h"
#include "wl_display.h"
#include "wl_draw.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace kit::lnx {

namespace {

// How long a shown window waits for its first configure before it says
// that none came. The window keeps waiting after that.
constexpr uint32_t kConfigureWaitMs = 3000;

class WaylandWindow final : public NativeWindow {
public:
    WaylandWindow(WaylandDisplay& display, const WindowSpec& spec, WindowClient& client);
    ~WaylandWindow() override;
    WaylandWindow(const WaylandWindow&) = delete;
    WaylandWindow& operator=(const WaylandWindow&) = delete;

    void SetBounds(const Rect& r) override;
    void Show(ShowMode mode) override;
    void Hide() override;
    void Invalidate() override;
    // The form takes no input of its own, so there is nothing to refuse.
    void SetEnabled(bool /*enabled*/) override {}

private:
    void Map();
    void Unmap();
    void Configured(uint32_t serial, int width, int height, bool layer);
    void Paint();
    void Resized();
    int WantedScale120() const;
    void ScaleMayHaveChanged();
    void OutputChanged(const wl_output* output, bool gone);
    uint32_t LayerNow() const;
    void Restack();
    void Say(const char* what);
    SurfaceSize Logical() const;

    static void OnEnter(void* data, wl_surface* surface, wl_output* output);
    static void OnLeave(void* data, wl_surface* surface, wl_output* output);
    static void OnLayerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                                 uint32_t height);
    static void OnLayerClosed(void* data, zwlr_layer_surface_v1* layer);
    static void OnXdgConfigure(void* data, xdg_surface* surface, uint32_t serial);
    static void OnToplevelConfigure(void* data, xdg_toplevel* toplevel, int32_t width, int32_t height,
                                    wl_array* states);
    static void OnToplevelClose(void* data, xdg_toplevel* toplevel);
    static void OnToplevelBounds(void* data, xdg_toplevel* toplevel, int32_t width, int32_t height);
    static void OnToplevelCapabilities(void* data, xdg_toplevel* toplevel, wl_array* capabilities);
    static void OnPreferredScale(void* data, wp_fractional_scale_v1* fractional, uint32_t scale);
    static void OnDecorationMode(void* data, zxdg_toplevel_decoration_v1* decoration, uint32_t mode);

    WaylandDisplay& d_;
    WindowClient& client_;
    WindowSpec spec_;
    Size pixels_;                 // the layer's size of the client area
    bool shown_ = false;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    zxdg_toplevel_decoration_v1* decoration_ = nullptr;
    wp_viewport* viewport_ = nullptr;
    wp_fractional_scale_v1* fractional_ = nullptr;
    std::unique_ptr<WlBuffers> buffers_;
    std::vector<const wl_output*> entered_;
    std::optional<int> preferred120_;   // the fractional scale, once told on an output
    int scale120_ = kScaleDenominator;  // what the layout was made for, and what it is drawn at
    bool relayout_ = false;             // the layer is laying the form out for a new scale
    int bufferScale_ = 1;               // the last set_buffer_scale sent
    std::optional<SurfaceSize> configured_;   // the layer surface's size, from its configure
    bool acked_ = false;                // a configure came and was acknowledged
    int pendingToplevelWidth_ = 0, pendingToplevelHeight_ = 0;
    bool paintWaiting_ = false;         // both buffers held: paint on release
    bool neverToldConfigure_ = true;
    TimerId configureTimer_ = 0;
};

WaylandWindow::WaylandWindow(WaylandDisplay& display, const WindowSpec& spec, WindowClient& client)
    : d_(display), client_(client), spec_(spec) {
    pixels_ = {std::clamp(spec.bounds.Width(), 1, kMaxSurface), std::clamp(spec.bounds.Height(), 1, kMaxSurface)};
    // The layout was made for the first output's scale (ScreenNear).
    scale120_ = d_.Outputs().empty() ? kScaleDenominator : d_.Scale120Of(*d_.Outputs().front());
    d_.SetLayoutDpi(DpiForScale120(scale120_));
    d_.AddOutputListener(this, [this](const wl_output* output, bool gone) { OutputChanged(output, gone); });
    d_.AddMenuListener(this, [this] { Restack(); });
}

WaylandWindow::~WaylandWindow() {
    d_.RemoveMenuListener(this);
    d_.RemoveOutputListener(this);
    Unmap();
}

void WaylandWindow::Say(const char* what) {
    std::fprintf(stderr, "%s: %s\n", d_.Program().name.c_str(), what);
}

void WaylandWindow::SetBounds(const Rect& r) {
    Size size{std::clamp(r.Width(), 1, kMaxSurface), std::clamp(r.Height(), 1, kMaxSurface)};
    if (size == pixels_) return;
    pixels_ = size;
    // Within a change of scale, the new size is taken up with the scale.
    if (!surface_ || relayout_) return;
    Resized();
}

// Tells the role the surface's new size and draws it.
void WaylandWindow::Resized() {
    if (!surface_) return;
    SurfaceSize logical = Logical();
    if (layer_) zwlr_layer_surface_v1_set_size(layer_, static_cast<uint32_t>(logical.width),
                                               static_cast<uint32_t>(logical.height));
    if (toplevel_) {
        xdg_toplevel_set_min_size(toplevel_, logical.width, logical.height);
        xdg_toplevel_set_max_size(toplevel_, logical.width, logical.height);
    }
    Paint();
}

void WaylandWindow::Show(ShowMode /*mode*/) {
    if (shown_) return;
    shown_ = true;
    Map();
}

void WaylandWindow::Hide() {
    if (!shown_) return;
    shown_ = false;
    if (!acked_ && neverToldConfigure_ && surface_) {
        neverToldConfigure_ = false;
        Say("the Wayland compositor never configured the window: it was never shown");
    }
    Unmap();
}

void WaylandWindow::Invalidate() {
    // Within a change of scale the form repaints itself for its new layout
    // before the window has its new size: that paint waits for the size.
    if (acked_ && !relayout_) Paint();
}

// The surface's size in its own coordinates: the buffer over the scale.
SurfaceSize WaylandWindow::Logical() const {
    if (viewport_) return {SurfaceLength(pixels_.width, scale120_), SurfaceLength(pixels_.height, scale120_)};
    int n = std::max(1, scale120_ / kScaleDenominator);
    return {(pixels_.width + n - 1) / n, (pixels_.height + n - 1) / n};
}

// The scale the surface should be drawn at now, from what the compositor
// said of it.
int WaylandWindow::WantedScale120() const {
    if (entered_.empty()) return scale120_;
    if (preferred120_) return *preferred120_;
    // The scale of the outputs it stands on: the largest, so that it is
    // crisp on the sharpest of them.
    int scale = 0;
    for (const wl_output* output : entered_)
        if (const WaylandDisplay::Output* o = d_.Find(output))
            scale = std::max(scale, viewport_ ? d_.Scale120Of(*o) : std::clamp(o->scale, 1, 16) * kScaleDenominator);
    return scale > 0 ? scale : scale120_;
}

void WaylandWindow::ScaleMayHaveChanged() {
    int now = WantedScale120();
    if (!viewport_) now = std::max(1, now / kScaleDenominator) * kScaleDenominator;
    if (now == scale120_) return;
    int dpi = DpiForScale120(now), before = DpiForScale120(scale120_);
    if (dpi != before) {
        // The layer lays the form out again and sets its size (SetBounds)
        // while the window still draws at the old scale; the size and the
        // scale are then taken up together, in one commit.
        relayout_ = true;
        client_.OnDpiChanged(dpi, std::nullopt);
        relayout_ = false;
        d_.SetLayoutDpi(dpi);
    }
    scale120_ = now;
    Resized();
}

void WaylandWindow::OutputChanged(const wl_output* output, bool gone) {
    if (gone) {
        std::erase(entered_, output);
        ScaleMayHaveChanged();
        return;
    }
    if (std::find(entered_.begin(), entered_.end(), output) != entered_.end() || (entered_.empty() && !viewport_))
        ScaleMayHaveChanged();
}

// --- mapping ---------------------------------------------------------------------

void WaylandWindow::Map() {
    // The launcher's token is for this window alone, and for no program
    // started later: it leaves the environment whatever becomes of it.
    std::string token;
    if (const char* t = std::getenv("XDG_ACTIVATION_TOKEN")) token = t;
    unsetenv("XDG_ACTIVATION_TOKEN");

    if (!d_.Alive() || !d_.Compositor() || !d_.Shm() || (!d_.LayerShell() && !d_.WmBase())) return;
    surface_ = wl_compositor_create_surface(d_.Compositor());
    static const wl_surface_listener surfaceListener = {&WaylandWindow::OnEnter, &WaylandWindow::OnLeave};
    wl_surface_add_listener(surface_, &surfaceListener, this);
    buffers_ = std::make_unique<WlBuffers>(d_.Shm(), d_.Program().name.c_str(), [this] {
        if (paintWaiting_) Paint();
    });
    if (d_.FractionalScale() && d_.Viewporter()) {
        viewport_ = wp_viewporter_get_viewport(d_.Viewporter(), surface_);
        fractional_ = wp_fractional_scale_manager_v1_get_fractional_scale(d_.FractionalScale(), surface_);
        static const wp_fractional_scale_v1_listener fractionalListener = {&WaylandWindow::OnPreferredScale};
        wp_fractional_scale_v1_add_listener(fractional_, &fractionalListener, this);
    }
    SurfaceSize logical = Logical();
    if (d_.LayerShell()) {
        // No output named: the compositor puts it where the user is.
        layer_ = zwlr_layer_shell_v1_get_layer_surface(d_.LayerShell(), surface_, nullptr, LayerNow(),
                                                       d_.Program().name.c_str());
        static const zwlr_layer_surface_v1_listener layerListener = {&WaylandWindow::OnLayerConfigure,
                                                                     &WaylandWindow::OnLayerClosed};
        zwlr_layer_surface_v1_add_listener(layer_, &layerListener, this);
        zwlr_layer_surface_v1_set_size(layer_, static_cast<uint32_t>(logical.width),
                                       static_cast<uint32_t>(logical.height));
        zwlr_layer_surface_v1_set_anchor(layer_, 0);
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, 0);
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, 0);
        // It takes no input: a click on it goes to what is beneath (the
        // surface of an open menu that takes a click elsewhere, which may
        // stand below it on the top layer).
        wl_region* none = wl_compositor_create_region(d_.Compositor());
        wl_surface_set_input_region(surface_, none);
        wl_region_destroy(none);
    } else {
        xdgSurface_ = xdg_wm_base_get_xdg_surface(d_.WmBase(), surface_);
        static const xdg_surface_listener xdgListener = {&WaylandWindow::OnXdgConfigure};
        xdg_surface_add_listener(xdgSurface_, &xdgListener, this);
        toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
        static const xdg_toplevel_listener toplevelListener = {
            &WaylandWindow::OnToplevelConfigure, &WaylandWindow::OnToplevelClose, &WaylandWindow::OnToplevelBounds,
            &WaylandWindow::OnToplevelCapabilities};
        xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
        xdg_toplevel_set_title(toplevel_, spec_.title.c_str());
        const Identity& program = d_.Program();
        xdg_toplevel_set_app_id(toplevel_, (!program.desktopId.empty() ? program.desktopId : program.name).c_str());
        xdg_toplevel_set_min_size(toplevel_, logical.width, logical.height);
        xdg_toplevel_set_max_size(toplevel_, logical.width, logical.height);
        if (spec_.borderless && d_.Decorations()) {
            decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(d_.Decorations(), toplevel_);
            static const zxdg_toplevel_decoration_v1_listener decorationListener = {
                &WaylandWindow::OnDecorationMode};
            zxdg_toplevel_decoration_v1_add_listener(decoration_, &decorationListener, this);
            // Client-side: the window draws its frame itself, and it has none.
            zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
        }
        if (!token.empty() && d_.Activation()) xdg_activation_v1_activate(d_.Activation(), token.c_str(), surface_);
    }
    // The first commit carries no buffer: the compositor answers with a
    // configure, and only then may the window be drawn.
    wl_surface_commit(surface_);
    d_.Flush();
    configureTimer_ = d_.Platform().StartTimer(kConfigureWaitMs, [this] {
        d_.Platform().StopTimer(configureTimer_);
        configureTimer_ = 0;
        if (!acked_ && neverToldConfigure_ && surface_) {
            neverToldConfigure_ = false;
            Say("the Wayland compositor has not configured the window within 3 s: it is not shown until it does");
        }
    });
}

void WaylandWindow::Unmap() {
    if (configureTimer_) d_.Platform().StopTimer(configureTimer_);
    configureTimer_ = 0;
    if (decoration_) zxdg_toplevel_decoration_v1_destroy(decoration_);
    if (toplevel_) xdg_toplevel_destroy(toplevel_);
    if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
    if (layer_) zwlr_layer_surface_v1_destroy(layer_);
    if (fractional_) wp_fractional_scale_v1_destroy(fractional_);
    if (viewport_) wp_viewport_destroy(viewport_);
    buffers_.reset();
    if (surface_) wl_surface_destroy(surface_);
    decoration_ = nullptr;
    toplevel_ = nullptr;
    xdgSurface_ = nullptr;
    layer_ = nullptr;
    fractional_ = nullptr;
    viewport_ = nullptr;
    surface_ = nullptr;
    entered_.clear();
    preferred120_.reset();
    configured_.reset();
    acked_ = false;
    paintWaiting_ = false;
    bufferScale_ = 1;
    d_.Flush();
}

void WaylandWindow::Configured(uint32_t serial, int width, int height, bool layer) {
    SurfaceSize own = Logical();
    std::optional<SurfaceSize> size = SizeFromConfigure(width, height, own);
    if (!size) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "the Wayland compositor asked for a window of %d x %d, which cannot be drawn; it keeps its "
                      "size of %d x %d",
                      width, height, own.width, own.height);
        Say(line);
    }
    if (layer) {
        zwlr_layer_surface_v1_ack_configure(layer_, serial);
        // The size the compositor assigned, where it is one that can be drawn.
        configured_ = size && !(*size == own) ? size : std::nullopt;
    } else {
        xdg_surface_ack_configure(xdgSurface_, serial);
        // A window of fixed size keeps its own: a toplevel's configured size
        // binds only a maximised, full-screen or tiled one.
    }
    acked_ = true;
    Paint();
}

// --- stacking ---------------------------------------------------------------------

// The overlay layer, above every window, but the top layer (still above
// the windows, below the overlay) while a menu is open: the menu is then
// above it whichever way the compositor stacks one layer's surfaces.
uint32_t WaylandWindow::LayerNow() const {
    return d_.MenuOpen() ? ZWLR_LAYER_SHELL_V1_LAYER_TOP : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
}

void WaylandWindow::Restack() {
    // A layer shell before version 2 cannot move a surface: the menu may
    // then open below it.
    if (!layer_ || !d_.Alive() ||
        zwlr_layer_surface_v1_get_version(layer_) < ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION)
        return;
    zwlr_layer_surface_v1_set_layer(layer_, LayerNow());
    wl_surface_commit(surface_);
    d_.Flush();
}

// --- painting ----------------------------------------------------------------------

void WaylandWindow::Paint() {
    if (!surface_ || !acked_ || !buffers_ || !d_.Alive()) return;
    // The buffer holds the surface's size at the scale: the form's own
    // pixels, unless the compositor assigned another size.
    int scale = scale120_;
    int n = viewport_ ? 1 : std::max(1, scale / kScaleDenominator);
    SurfaceSize logical = configured_ ? *configured_ : Logical();
    auto atScale = [scale](int length) {
        return std::max(1, static_cast<int>((static_cast<int64_t>(length) * scale + kScaleDenominator / 2) /
                                            kScaleDenominator));
    };
    Size buffer = !viewport_   ? Size{logical.width * n, logical.height * n}
                  : configured_ ? Size{atScale(logical.width), atScale(logical.height)}
                                : pixels_;
    WlBuffers::Buffer* b = buffers_->Free(buffer);
    if (!b) {
        // Both held by the compositor (the next release paints), or no
        // memory for this size (said once by WlBuffers).
        paintWaiting_ = true;
        return;
    }
    paintWaiting_ = false;
    {
        WlCanvas canvas(d_.Fonts(), b->pixels, buffer, b->stride, spec_.background | 0xFF000000u);
        client_.OnPaint(canvas);
    }
    if (!surface_) return;   // the paint's handler may have hidden the window
    if (viewport_) {
        wp_viewport_set_destination(viewport_, logical.width, logical.height);
    } else if (n != bufferScale_) {
        wl_surface_set_buffer_scale(surface_, n);
        bufferScale_ = n;
    }
    wl_surface_attach(surface_, b->buffer, 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, buffer.width, buffer.height);
    wl_surface_commit(surface_);
    b->busy = true;
    d_.Flush();
}

// --- events --------------------------------------------------------------------------

void WaylandWindow::OnEnter(void* data, wl_surface* /*surface*/, wl_output* output) {
    auto* w = static_cast<WaylandWindow*>(data);
    if (!w->d_.Find(output)) return;
    // A preferred scale told while it stood on no output is no word about
    // this one.
    if (w->entered_.empty()) w->preferred120_.reset();
    if (std::find(w->entered_.begin(), w->entered_.end(), output) == w->entered_.end()) w->entered_.push_back(output);
    w->ScaleMayHaveChanged();
}

void WaylandWindow::OnLeave(void* data, wl_surface* /*surface*/, wl_output* output) {
    auto* w = static_cast<WaylandWindow*>(data);
    std::erase(w->entered_, output);
    w->ScaleMayHaveChanged();
}

void WaylandWindow::OnLayerConfigure(void* data, zwlr_layer_surface_v1* /*layer*/, uint32_t serial, uint32_t width,
                                     uint32_t height) {
    auto* w = static_cast<WaylandWindow*>(data);
    auto clamp = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT32_MAX)); };
    w->Configured(serial, clamp(width), clamp(height), true);
}

void WaylandWindow::OnLayerClosed(void* data, zwlr_layer_surface_v1* /*layer*/) {
    auto* w = static_cast<WaylandWindow*>(data);
    w->Say("the Wayland compositor closed the window (its output went away)");
    // Nothing more is drawn on it; it is dropped from the loop, not from
    // inside this event's dispatch.
    w->acked_ = false;
    w->d_.Platform().Post([w, alive = w->layer_] {
        if (w->layer_ == alive) w->Unmap();
    });
}

void WaylandWindow::OnXdgConfigure(void* data, xdg_surface* /*surface*/, uint32_t serial) {
    auto* w = static_cast<WaylandWindow*>(data);
    w->Configured(serial, w->pendingToplevelWidth_, w->pendingToplevelHeight_, false);
}

void WaylandWindow::OnToplevelConfigure(void* data, xdg_toplevel* /*toplevel*/, int32_t width, int32_t height,
                                        wl_array* /*states*/) {
    auto* w = static_cast<WaylandWindow*>(data);
    w->pendingToplevelWidth_ = width;
    w->pendingToplevelHeight_ = height;
}

void WaylandWindow::OnToplevelClose(void* data, xdg_toplevel* /*toplevel*/) {
    static_cast<WaylandWindow*>(data)->client_.OnCloseRequest();
}

void WaylandWindow::OnToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}

void WaylandWindow::OnToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}

void WaylandWindow::OnPreferredScale(void* data, wp_fractional_scale_v1* /*fractional*/, uint32_t scale) {
    auto* w = static_cast<WaylandWindow*>(data);
    if (scale == 0 || scale > 16u * kScaleDenominator) return;   // nonsense: the scale stays
    w->preferred120_ = static_cast<int>(scale);
    w->ScaleMayHaveChanged();
}

void WaylandWindow::OnDecorationMode(void*, zxdg_toplevel_decoration_v1*, uint32_t) {
    // A compositor that insists on its frame draws it; nothing to do here.
}

}  // namespace

std::unique_ptr<NativeWindow> WaylandDisplay::CreateWindow(const WindowSpec& spec, WindowClient& client) {
    return std::make_unique<WaylandWindow>(*this, spec, client);
}

}  // namespace kit::lnx
