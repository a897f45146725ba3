// The Wayland display way: the program's one connection to the compositor,
// one source of the loop, and what every wl_* file shares through it.
//
// Opened at start-up in a Wayland session without X (display_rules.h); the
// program then opens no X connection at all. Open waits, a few seconds at
// most, for the registry's globals and for each output's description,
// since the layout is scaled to the output's resolution before the first
// window exists; after that nothing ever waits on the compositor.
//
// The globals bound, each only when offered:
//   wl_compositor, wl_shm          surfaces and their shared-memory buffers
//   wl_output (+ zxdg_output_v1)   each output's scale, mode and logical
//                                  size; an output that is withdrawn is
//                                  dropped, and the windows hear of it
//   xdg_wm_base                    top-level windows; its pings are answered
//   zwlr_layer_shell_v1            the splash as an overlay surface; the
//                                  popup menu (wl_menu.cpp)
//   wp_viewporter, wp_fractional_scale_manager_v1
//                                  fractional scales, drawn at the output's
//                                  own pixels
//   wl_seat                        the error box's and the menu's pointer
//                                  and keyboard
//   xdg_activation_v1              the launcher's activation token
//   zxdg_decoration_manager_v1     asked for no server-side frame
//   zwlr_virtual_pointer_manager_v1  for the nudge (wl_pointer.h)
//   org_kde_kwin_fake_input        for the nudge on KDE (wl_fake_input.h);
//                                  KWin offers it only to a program whose
//                                  desktop entry asks for it
//
// The scale stands for the resolution, as Xft.dpi does on X11: 1 is 96 dpi,
// 2 is 192 dpi, 1.5 is 144 dpi (display_rules.h).
//
// A compositor that hangs up, or ends the connection with a protocol error,
// ends the session the way a lost X display does
// (LinuxPlatform::DisplayLost), after one line on stderr that says which.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux_platform.h"

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_output;
struct xdg_wm_base;
struct zwlr_layer_shell_v1;
struct wp_viewporter;
struct wp_fractional_scale_manager_v1;
struct xdg_activation_v1;
struct zxdg_decoration_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_virtual_pointer_manager_v1;
struct org_kde_kwin_fake_input;

namespace kit::lnx {

class WlFonts;
class WlSeat;

class WaylandDisplay final : public LoopSource {
public:
    // How long the compositor has to describe itself at start-up.
    static constexpr uint64_t kOpenTimeoutUs = 5'000'000;

    // Connects to WAYLAND_DISPLAY and learns its globals and outputs;
    // nullptr, and a line on stderr saying why, when it does not answer
    // (silent for 5 s, hung up, sent an error or what is not Wayland).
    // A terminating signal ends the wait at once: nullptr, and nothing
    // said (LinuxPlatform::Open ends the program as a signal does).
    // The program's windows will live here: a compositor that cannot show
    // one is worth a line too.
    static std::unique_ptr<WaylandDisplay> Open(LinuxPlatform& platform);
    ~WaylandDisplay() override;
    WaylandDisplay(const WaylandDisplay&) = delete;
    WaylandDisplay& operator=(const WaylandDisplay&) = delete;

    LinuxPlatform& Platform() const { return platform_; }
    const Identity& Program() const { return platform_.Program(); }
    // False once the connection is gone; then nothing is sent any more.
    bool Alive() const { return display_ != nullptr && !lost_; }

    wl_display* Display() const { return display_; }
    wl_compositor* Compositor() const { return compositor_; }
    wl_shm* Shm() const { return shm_; }
    xdg_wm_base* WmBase() const { return wmBase_; }
    zwlr_layer_shell_v1* LayerShell() const { return layerShell_; }
    wp_viewporter* Viewporter() const { return viewporter_; }
    wp_fractional_scale_manager_v1* FractionalScale() const { return fractionalScale_; }
    xdg_activation_v1* Activation() const { return activation_; }
    zxdg_decoration_manager_v1* Decorations() const { return decorations_; }
    zwlr_virtual_pointer_manager_v1* VirtualPointerManager() const { return virtualPointer_; }
    org_kde_kwin_fake_input* FakeInput() const { return fakeInput_; }

    struct Output {
        wl_output* output = nullptr;
        zxdg_output_v1* xdgOutput = nullptr;
        uint32_t name = 0;          // the registry's
        int scale = 1;              // wl_output.scale
        int modeWidth = 0, modeHeight = 0;           // the current mode, in pixels
        int logicalWidth = 0, logicalHeight = 0;     // xdg-output's, when offered
        int x = 0, y = 0;                            // logical position
        WaylandDisplay* owner = nullptr;
        int Scale120() const;
        // Its bounds in pixels at its own scale.
        Rect Bounds() const;
    };
    // The outputs the compositor offers now, in the order it announced them.
    const std::vector<std::unique_ptr<Output>>& Outputs() const { return outputs_; }
    const Output* Find(const wl_output* output) const;
    // An output's scale as this compositor lets a window draw at it: its
    // fractional scale where the window can follow one (fractional scale
    // and viewporter offered), its integer scale elsewhere.
    int Scale120Of(const Output& output) const;
    // Tells the listeners below; from the loop, never inside a dispatch.
    void OutputChanged(const wl_output* output, bool gone);

    // Who wants to hear that an output changed or was withdrawn (nullptr:
    // every output changed). Windows keep their own scale from it.
    void AddOutputListener(const void* owner, std::function<void(const wl_output* output, bool gone)> listener);
    void RemoveOutputListener(const void* owner);

    // --- the platform's screen and text methods ---
    ScreenInfo ScreenNear(const Rect& r);
    int SystemDpi() const;
    int ColourDepth() const { return 24; }   // XRGB8888 buffers, as a TrueColor X screen
    Size MeasureText(const std::string& utf8, const FontSpec& font);
    WlFonts& Fonts();

    // --- windows (wl_window.cpp) and the error box (wl_box.h) ---
    std::unique_ptr<NativeWindow> CreateWindow(const WindowSpec& spec, WindowClient& client);
    void ErrorBox(const std::string& caption, const std::string& text);
    // --- popup menus (wl_menu.cpp) ---
    int PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font);
    // The resolution the form was last laid out for (its window says so):
    // the menus' font comes in at it, and each menu draws it at its own
    // output's scale.
    int LayoutDpi() const { return layoutDpi_ ? layoutDpi_ : SystemDpi(); }
    void SetLayoutDpi(int dpi) { layoutDpi_ = dpi; }
    // A menu opens (true) or closes: the windows on the overlay layer hear
    // of it, so that they stand below every open menu (wl_window.cpp).
    void MenuOpened(bool open);
    bool MenuOpen() const { return menusOpen_ > 0; }
    void AddMenuListener(const void* owner, std::function<void()> listener);
    void RemoveMenuListener(const void* owner);
    // The seat's pointer and keyboard; null where the compositor has none.
    WlSeat* Seat() const { return seat_.get(); }

    // Sends what is buffered now, if the socket takes it; what it does not
    // take goes before the next sleep.
    void Flush();
    // The compositor has not read what was sent: what can wait (a nudge)
    // is not sent, so that the buffer never fills.
    bool Stalled() const { return stalled_; }

    // --- LoopSource ---
    Wait Prepare() override;
    void Dispatch(short revents) override;

private:
    explicit WaylandDisplay(LinuxPlatform& platform, wl_display* display);
    // How the start-up wait for the globals and the outputs ended.
    struct Described {
        enum Outcome { Done, TimedOut, Signalled, Failed } outcome;
        int error;   // Failed: the connection's errno (EPROTO: a protocol error)
    };
    Described Describe();
    // What became of a connection that failed with `error`, said of the
    // compositor ("closed the connection", "ended the connection with
    // protocol error ...").
    std::string LossText(int error) const;
    // A write that failed with `error`.
    void WriteFailed(int error);
    // The connection is over: one line on stderr that says why (the
    // display's own error, else `failed`), then the session ends.
    void Broken(int failed = 0);
    void BindOutput(uint32_t name, uint32_t version);
    void DescribeOutput(Output& output);
    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void OnGlobalRemove(void* data, wl_registry* registry, uint32_t name);

    LinuxPlatform& platform_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    wp_fractional_scale_manager_v1* fractionalScale_ = nullptr;
    xdg_activation_v1* activation_ = nullptr;
    zxdg_decoration_manager_v1* decorations_ = nullptr;
    zxdg_output_manager_v1* xdgOutputs_ = nullptr;
    zwlr_virtual_pointer_manager_v1* virtualPointer_ = nullptr;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    struct Listener {
        const void* owner;
        std::function<void(const wl_output*, bool)> changed;
    };
    std::vector<Listener> outputListeners_;
    struct MenuListener {
        const void* owner;
        std::function<void()> changed;
    };
    std::vector<MenuListener> menuListeners_;
    int menusOpen_ = 0;
    int layoutDpi_ = 0;   // 0: none laid out yet
    std::unique_ptr<WlSeat> seat_;
    std::unique_ptr<WlFonts> fonts_;
    bool reading_ = false;   // between prepare_read and read/cancel
    bool lost_ = false;
    bool stalled_ = false;
    bool hungUp_ = false;    // a write found the compositor gone; its last words are still to read
    bool menuRefusalSaid_ = false;
};

}  // namespace kit::lnx
