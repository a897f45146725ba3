// The X11 display way: the connection to the X server, one source of the
// loop, and what every X file shares through it (atoms, properties, error
// trapping, the windows' event sinks, fonts, the resolution).
//
// Windows register an EventSink for their X window ids; the connection hands
// each event to the sink of the window it is for, and root-window events to
// every root listener. Every X error is caught by one handler that records
// it instead of ending the process: a peer that vanishes mid-conversation is
// ordinary on a desktop. Losing the connection itself ends the session the
// way a log-off does (LinuxPlatform::DisplayLost); from then on every X call
// of this backend is skipped (check Alive() before talking to the server).
//
// Only an X11 session has one of these (LinuxPlatform::X()); in a Wayland
// session nothing of X is opened, not even the connection.
#pragma once

#include <X11/Xlib.h>

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux_platform.h"

typedef struct _XftFont XftFont;

namespace kit::lnx {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void HandleEvent(const XEvent& event) = 0;
};

class X11Display final : public LoopSource {
public:
    // Opens the display named by DISPLAY; nullptr (and a line on stderr
    // naming the display) when it cannot be opened.
    static std::unique_ptr<X11Display> Open(LinuxPlatform& platform);
    ~X11Display() override;
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    LinuxPlatform& Platform() const { return platform_; }
    const Identity& Program() const { return platform_.Program(); }
    Display* Dpy() const { return dpy_; }
    int ScreenNumber() const { return screen_; }
    Window Root() const { return root_; }
    Atom AtomFor(const char* name);
    // False once the connection to the server is lost.
    bool Alive() const { return !lost_; }

    void Register(Window w, EventSink* sink);
    void Unregister(Window w);
    void AddRootListener(EventSink* sink);
    void RemoveRootListener(EventSink* sink);
    // Adds to the events the root window is watched for. PropertyChangeMask
    // and StructureNotifyMask are always selected.
    void SelectRootInput(long mask);

    // A property of a window, in one round trip: the items of a
    // format-32 property (as longs, which is how Xlib hands them over
    // whatever the size of a long), or the bytes of a format-8 one. Empty
    // when it is missing, of another type or format, or the window is gone.
    // `maxLength` counts 32-bit units, as the protocol does.
    std::vector<long> ReadLongs(Window w, Atom property, Atom type, long maxLength);
    std::string ReadBytes(Window w, Atom property, Atom type, long maxLength);

    // X errors are recorded, never fatal. Call ClearErrors(), make requests,
    // then CheckErrors() (which syncs) to learn whether any of them failed.
    // A property read that fails inside such a bracket counts as one.
    void ClearErrors();
    bool CheckErrors();

    // --- screens (x11_screen.cpp) ---
    ScreenInfo ScreenNear(const Rect& r);
    int SystemDpi() const { return dpi_; }
    int ColourDepth();
    // Windows that want to hear about resolution changes (Xft.dpi).
    void AddDpiListener(WindowClient* client);
    void RemoveDpiListener(WindowClient* client);

    // --- fonts (x11_font.cpp) ---
    // A font to draw with: an Xft face, or, when fontconfig has none to
    // offer (an empty or broken configuration), one of the X server's core
    // fonts, which every server has, so that menus and tooltips still open.
    struct TextFont {
        XftFont* xft = nullptr;
        XFontStruct* core = nullptr;   // draws Latin-1, "?" for the rest
        int baseline = 0;              // below the line's top
        int lineHeight = 0;
    };
    // Fonts are opened once and kept until the connection goes. Never null
    // while the connection lives (falls back to any sans face, then to a
    // core font).
    const TextFont* FontFor(const FontSpec& spec);
    // Where a line's baseline stands below its top, and the line's height
    // (the font's own line spacing, leading included).
    int Baseline(const TextFont* font);
    int LineHeight(const TextFont* font);
    // How far the pen moves over `utf8`, in pixels.
    int TextWidth(const TextFont* font, const std::string& utf8);
    Size MeasureText(const std::string& utf8, const FontSpec& font);

    // --- windows (x11_window.cpp, x11_menu.cpp, x11_box.cpp) ---
    // Title, class, process id and host of one of our top-level windows:
    // what window managers and taskbars read to name and group it. Without
    // `withPid`, title and class only.
    void NameWindow(Window w, const std::string& title, bool withPid = true);
    // An override-redirect window of the given _NET_WM_WINDOW_TYPE (a menu,
    // a tooltip), unmapped, named `name` for the tools that list windows.
    Window CreatePopup(const Rect& r, long events, const char* type, const std::string& name);
    std::unique_ptr<NativeWindow> CreateWindow(const WindowSpec& spec, WindowClient& client);
    int PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font);
    void ErrorBox(const std::string& caption, const std::string& text);

    // --- LoopSource ---
    // Hands out every event Xlib already holds (a reply read while a handler
    // ran may have pulled events in that poll() would never announce), then
    // flushes and waits on the connection.
    Wait Prepare() override;
    // A hang-up is found by the next Prepare's XPending, which reads it and
    // calls the IO error handlers.
    void Dispatch(short /*revents*/) override {}

private:
    X11Display(LinuxPlatform& platform, Display* dpy);
    void HandOut(XEvent& event);
    void Lost();
    void InternAtoms();
    // The monitors and the window manager's work areas, as ScreenNear reads
    // them (x11_screen.cpp).
    struct Screens {
        Rect whole;
        std::vector<Rect> monitors;   // the primary first
        bool managed = false;         // a live window manager: areas hold
        std::vector<long> areas;
        long desktop = 0;
    };
    Screens ReadScreens();
    void WatchResources(const XEvent& event);
    int ReadDpi();
    XftFont* OpenFont(const FontSpec& spec, TextFont& out);
    XFontStruct* OpenCoreFont(int pixels);
    static int OnXError(Display* dpy, XErrorEvent* error);
    static int OnIOError(Display* dpy);
    static void OnIOErrorExit(Display* dpy, void* self);

    LinuxPlatform& platform_;
    Display* dpy_ = nullptr;
    int screen_ = 0;
    Window root_ = 0;
    long rootMask_ = 0;
    bool lost_ = false;
    unsigned long errors_ = 0;
    unsigned long bracketStart_ = 0;   // the first request ClearErrors counts errors of
    int dpi_ = 96;
    std::map<std::string, Atom> atoms_;
    std::optional<Screens> screens_;   // this turn's, or none yet
    std::map<Window, EventSink*> sinks_;
    std::vector<EventSink*> rootListeners_;
    std::vector<WindowClient*> dpiListeners_;
    std::map<std::string, const TextFont*> fonts_;   // by spec; several may share one
    std::list<TextFont> openFonts_;
};

}  // namespace kit::lnx
