// The Linux backend: what the component layer needs from a desktop, over
// X11 (Xlib, Xft, XRender, XTest, XRandR) and the session bus (sd-bus); in
// a Wayland session, where its windows live on Xwayland, it also speaks
// Wayland (libwayland-client) to keep the session awake.
//
// Start at linux_main.cpp, which opens the platform under the program's
// identity and runs the program. All state lives in LinuxPlatform; its
// methods are spread over one file per concern, mirrored on the Win32 side.
// Where Linux desktops differ, a concern has several ways, each one file
// pair named for what it speaks (x11_*, dbus_*/sni_*, wl_*), and one place
// that chooses between them:
//
//   the loop      x11_loop.cpp: the X connection and one ppoll() over it, a
//                 signal pipe and every LoopSource (the session bus in
//                 dbus_bus.*, a Wayland display), sleeping until the next
//                 deadline; timers; X errors; dispatch of X events
//   the bus       dbus_bus.*: the session bus connection, its matches
//                 (AddMatch, which survives a refusal) and NameWatch, the
//                 one way the parts follow who owns a bus name
//   the nudge     linux_awake.*: ReadPointer and MovePointer hand every
//                 reading and move to KeepAwake, the one place that says
//                 what a move means in this session (by the rule in
//                 awake_rules.*, from the session's own facts), and that
//                 owns every way, chosen at start-up:
//                   X11                XTest absolute motion
//                                      (x11_pointer.*, which also takes
//                                      the readings, in every session)
//                   wlroots Wayland    a relative motion of a virtual
//                                      pointer, +1 then -1, each with a
//                                      frame (wl_pointer.*; the protocol's
//                                      description in protocols/)
//                   GNOME/KDE Wayland  no move: an idle inhibition held
//                                      for the whole run, from GNOME's
//                                      session manager, the ScreenSaver or
//                                      the portal, kept once the session
//                                      confirms it (dbus_inhibit.*)
//                   none of these      no move, one line on stderr
//   the splash    x11_window.cpp: the form's window, painted through
//                 x11_draw.* (the Canvas over Xft/XRender and the off-screen
//                 canvas); x11_font.cpp: fonts and text metrics;
//                 x11_screen.cpp: monitors, work areas, Xft.dpi
//   the tray      linux_tray.cpp: CreateTray, the one place that chooses
//                 between the StatusNotifierItem (sni_item.*), the XEmbed
//                 icon (x11_tray.*, with its tooltip in x11_tooltip.*) and,
//                 where a session has no notification area at all, a
//                 resident desktop notification with the menu's commands
//                 (dbus_notify.*); the rules of all three in sni_rules.*
//   menus         x11_menu.cpp: popup menus
//   boxes         x11_box.cpp: the error box and the fatal report
//   rules         x11_rules.*, sni_rules.*, awake_rules.*: the pure parts,
//                 where the unit tests reach them without a server
//
// A new way of doing a concern is one more file pair, one more line in
// CMakeLists.txt, and one more case in its chooser.
//
// The namespace is kit::lnx: `linux` is a predefined macro in the GNU
// dialects of C++.
//
// Other connections (the session bus, a Wayland display) join the one loop
// as a LoopSource: a descriptor to wait on and a deadline, asked for before
// every sleep. There are no threads.
//
// Windows register an EventSink for their X window ids; the loop hands each
// event to the sink of the window it is for, and root-window events to every
// root listener. Every X error is caught by one handler that records it
// instead of ending the process: a peer that vanishes mid-conversation is
// ordinary on a desktop. Losing the connection itself ends the session the
// way a log-off does; from then on every X call of this backend is skipped
// (check Alive() before talking to the server).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/platform/platform.h"
#include "kit/platform/timer_queue.h"

typedef struct _XftFont XftFont;

namespace kit::lnx {

using namespace kit::platform;

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void HandleEvent(const XEvent& event) = 0;
};

// A connection other than X's that the loop serves. Before each sleep the
// loop asks every source what to wait for; after the sleep it hands each one
// what came, even nothing (so a source can cancel what Prepare began).
class LoopSource {
public:
    virtual ~LoopSource() = default;
    struct Wait {
        int fd = -1;                          // -1: no descriptor this time
        short events = 0;                     // poll() events
        std::optional<uint64_t> deadlineUs;   // CLOCK_MONOTONIC microseconds
    };
    // Called right before the loop sleeps: say what to wait for (and do
    // what must come first, such as writing out what is buffered). A
    // deadline already past makes the sleep a mere look.
    virtual Wait Prepare() = 0;
    // Called after every sleep with the descriptor's poll() result (0 when
    // something else woke the loop or the deadline passed).
    virtual void Dispatch(short revents) = 0;
};

class SessionBus;
class KeepAwake;

class LinuxPlatform final : public Platform {
public:
    // Opens the display; nullptr (and a line on stderr naming the display)
    // when it cannot be opened. Windows and messages go by `identity`.
    static std::unique_ptr<LinuxPlatform> Open(const char* displayName, const Identity& identity);
    ~LinuxPlatform() override;

    // --- Platform ---
    void RunLoop(LoopClient& client) override;
    void Quit() override;
    void Post(std::function<void()> call) override;
    TimerId StartTimer(uint32_t intervalMs, std::function<void()> onElapse) override;
    void StopTimer(TimerId id) override;
    bool ReadPointer(Point& out) override;
    void MovePointer(Point to) override;
    ScreenInfo ScreenNear(const Rect& r) override;
    int SystemDpi() override;
    int ColourDepth() override;
    Size MeasureText(const std::string& utf8, const FontSpec& font) override;
    std::unique_ptr<NativeWindow> CreateWindow(const WindowSpec& spec, WindowClient& client) override;
    std::unique_ptr<NativeTray> CreateTray(TrayClient& client) override;
    int PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font) override;
    void ErrorBox(const std::string& caption, const std::string& text) override;
    void FatalError(const std::string& text) override;

    // --- shared by the backend's files ---
    Display* Dpy() const { return dpy_; }
    int ScreenNumber() const { return screen_; }
    Window Root() const { return root_; }
    Atom AtomFor(const char* name);
    // Who the program is: windows, bus names and messages go by it.
    const Identity& Program() const { return identity_; }
    // False once the connection to the server is lost.
    bool Alive() const { return !lost_; }

    void Register(Window w, EventSink* sink);
    void Unregister(Window w);
    void AddRootListener(EventSink* sink);
    void RemoveRootListener(EventSink* sink);
    // Adds to the events the root window is watched for. PropertyChangeMask
    // and StructureNotifyMask are always selected.
    void SelectRootInput(long mask);

    // Runs the loop (nested if need be) until `done` returns true or Quit()
    // is called. Used by modal menus and boxes.
    void RunUntil(const std::function<bool()>& done);
    bool Quitting() const { return quit_; }
    // The session is over (a signal, a display gone): the application is
    // told, or the loop ends if it is not listening yet.
    void EndSession();

    // Milliseconds on CLOCK_MONOTONIC.
    static uint64_t NowMs();

    // A property of a window, read with errors trapped: the items of a
    // format-32 property (as longs, which is how Xlib hands them over
    // whatever the size of a long), or the bytes of a format-8 one. Empty
    // when it is missing, of another type or format, or the window is gone.
    // `maxLength` counts 32-bit units, as the protocol does.
    std::vector<long> ReadLongs(Window w, Atom property, Atom type, long maxLength);
    std::string ReadBytes(Window w, Atom property, Atom type, long maxLength);

    // X errors are recorded, never fatal. Call ClearErrors(), make requests,
    // then CheckErrors() (which syncs) to learn whether any of them failed.
    void ClearErrors();
    bool CheckErrors();

    // A font to draw with: an Xft face, or, when fontconfig has none to
    // offer (an empty or broken configuration), one of the X server's core
    // fonts, which every server has, so that menus and tooltips still open.
    struct TextFont {
        XftFont* xft = nullptr;
        XFontStruct* core = nullptr;   // draws Latin-1, "?" for the rest
        int baseline = 0;              // below the line's top
        int lineHeight = 0;
    };
    // Fonts are opened once and kept until the platform goes. Never null
    // while the connection lives (falls back to any sans face, then to a
    // core font).
    const TextFont* FontFor(const FontSpec& spec);
    // Where a line's baseline stands below its top, and the line's height
    // (the font's own line spacing, leading included).
    int Baseline(const TextFont* font);
    int LineHeight(const TextFont* font);
    // How far the pen moves over `utf8`, in pixels.
    int TextWidth(const TextFont* font, const std::string& utf8);

    // Title, class, process id and host of one of our top-level windows:
    // what window managers and taskbars read to name and group it. Without
    // `withPid`, title and class only.
    void NameWindow(Window w, const std::string& title, bool withPid = true);
    // An override-redirect window of the given _NET_WM_WINDOW_TYPE (a menu,
    // a tooltip), unmapped, named `name` for the tools that list windows.
    Window CreatePopup(const Rect& r, long events, const char* type, const std::string& name);

    // Connections beside X's that the loop waits on. A source may remove
    // itself (or be added) from within its own Dispatch.
    void AddSource(LoopSource* source);
    void RemoveSource(LoopSource* source);

    // The session bus, connected on first use (dbus_bus.h).
    SessionBus& Bus() { return *bus_; }

    // Windows that want to hear about resolution changes.
    void AddDpiListener(WindowClient* client);
    void RemoveDpiListener(WindowClient* client);

private:
    LinuxPlatform(Display* dpy, const Identity& identity);
    void Dispatch(XEvent& event);
    void HandleSignals();
    void RunPosted();
    void ConnectionLost();
    void WatchResources(const XEvent& event);
    int ReadDpi();
    XftFont* OpenFont(const FontSpec& spec, TextFont& out);
    XFontStruct* OpenCoreFont(int pixels);
    static int OnXError(Display* dpy, XErrorEvent* error);
    static int OnIOError(Display* dpy);
    static void OnIOErrorExit(Display* dpy, void* self);

    Identity identity_;
    Display* dpy_ = nullptr;
    int screen_ = 0;
    Window root_ = 0;
    long rootMask_ = 0;
    bool lost_ = false;
    bool lossReported_ = false;
    unsigned long errors_ = 0;
    int dpi_ = 96;
    std::map<std::string, Atom> atoms_;
    std::map<Window, EventSink*> sinks_;
    std::vector<EventSink*> rootListeners_;
    std::vector<WindowClient*> dpiListeners_;
    std::map<std::string, const TextFont*> fonts_;   // by spec; several may share one
    std::list<TextFont> openFonts_;
    bool wineFontsAdded_ = false;
    TimerQueue timers_;
    std::vector<std::function<void()>> posted_;
    LoopClient* client_ = nullptr;
    bool quit_ = false;
    int signalPipe_[2] = {-1, -1};
    std::vector<LoopSource*> sources_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<KeepAwake> awake_;
};

}  // namespace kit::lnx
