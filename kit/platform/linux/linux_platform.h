// The Linux backend: what the component layer needs from a desktop, over
// one of two display servers, X11 (Xlib, Xft, XRender, XTest, XRandR) or a
// Wayland compositor (libwayland-client), and the session bus (sd-bus).
//
// Start at linux_main.cpp, which opens the platform under the program's
// identity and runs the program. LinuxPlatform is the loop and the choice
// of ways; each display server is one connection object beside it, opened
// at start-up by the rule in display_rules.h: a session whose compositor
// answers at WAYLAND_DISPLAY gets native Wayland windows and no X
// connection at all, whether or not it also names an X display; one that
// names no compositor, or whose compositor does not answer, gets X11
// windows; where neither answers the program cannot start.
// Where Linux desktops differ, a concern has several ways, each one file
// pair named for what it speaks (x11_*, wl_*, dbus_*/sni_*), and one place
// that chooses between them:
//
//   the loop      linux_loop.cpp: one ppoll() over a signal pipe and every
//                 LoopSource (the display connection, the session bus),
//                 sleeping until the next deadline; timers; posted calls
//   the display   linux_display.cpp: Open, the one place that chooses the
//                 display server (rule in display_rules.*), and the
//                 platform's screen, text, window, menu and box methods,
//                 each handed to the connection that was opened:
//                   X11      x11_display.*: the X connection, its errors,
//                            properties and the dispatch of its events
//                   Wayland  wl_display.*: the connection, its globals
//                            (compositor, shm, outputs and their scales,
//                            xdg_wm_base, layer shell, viewporter,
//                            fractional scale, activation), pings
//   the bus       dbus_bus.*: the session bus connection, its matches
//                 (AddMatch, which survives a refusal), NameWatch, the
//                 one way the parts follow who owns a bus name, and
//                 PeerCall, the one way they ask a desktop service and
//                 wait for it (no library timeout, a late answer handed
//                 back, a service that is not ready yet asked again)
//   the nudge     linux_awake.*: ReadPointer and MovePointer hand every
//                 reading and move to KeepAwake, the one place that says
//                 what a move means in this session (by the rule in
//                 awake_rules.*, from the session's own facts), and that
//                 owns every way, chosen at start-up:
//                   X11                XTest absolute motion
//                                      (x11_pointer.*, which also takes
//                                      the readings in an X11 session)
//                   wlroots Wayland    a relative motion of a virtual
//                                      pointer, +1 then -1, each with a
//                                      frame (wl_pointer.*; the protocol's
//                                      description in protocols/); no
//                                      client can read the pointer there,
//                                      so the readings are KeepAwake's own
//                                      (where it last moved it to)
//                   GNOME/KDE Wayland  the same +1 and -1 as real input:
//                                      KWin's fake input, granted by the
//                                      installed desktop entry
//                                      (wl_fake_input.*), or a session of
//                                      Mutter's remote desktop
//                                      (dbus_remote.*); beneath it an idle
//                                      inhibition held for the whole run,
//                                      from GNOME's session manager, the
//                                      ScreenSaver or the portal, kept once
//                                      the session confirms it as ours,
//                                      asked for again as its services
//                                      restart or hand over (dbus_inhibit.*)
//                   none of these      no move, one line on stderr
//   the splash    X11: x11_window.cpp, the form's window, painted through
//                 x11_draw.* (the Canvas over Xft/XRender and the off-screen
//                 canvas); x11_font.cpp: fonts and text metrics;
//                 x11_screen.cpp: monitors, work areas, Xft.dpi.
//                 Wayland: wl_window.cpp, the form's surface (a layer-shell
//                 overlay where offered, an xdg_toplevel elsewhere), painted
//                 into shared-memory buffers (wl_buffer.*) through the
//                 memory canvas of wl_draw.* (fonts and text metrics in
//                 wl_font.cpp, the same as X11's); the outputs' scales
//                 stand for the resolution (wl_display.cpp). Both match
//                 fonts through fc_fonts.* (Wine's Tahoma, the family check)
//   the tray      linux_tray.cpp: CreateTray, and presence, the one state
//                 that says which way shows the icon and owns the waits
//                 between them (a tray's few seconds to come back, a
//                 notification's withdrawal): the StatusNotifierItem
//                 (sni_item.*), the XEmbed icon (x11_tray.*, with its
//                 tooltip in x11_tooltip.*; X11 sessions only) or, where a
//                 session has no notification area at all, a resident
//                 desktop notification with the menu's commands
//                 (dbus_notify.*); each way reports its changes to it from
//                 the loop; the rules of all three in sni_rules.*; an icon
//                 asked for at start is shown from the loop's first turn,
//                 after the window shown at start
//   menus         popup menus (the XEmbed icon's, and a StatusNotifierItem's
//                 whose host asks the item to open it, as swaybar 1.7 does):
//                 x11_menu.cpp, or wl_menu.cpp (layer-shell surfaces; where
//                 there is no layer shell the menu is dismissed with a line
//                 on stderr); their layout and keys in x11_rules.h (menu::)
//   boxes         the error box and the fatal report: x11_box.cpp, or
//                 wl_box.* with the pointer and keys of wl_seat.*; their
//                 layout in box_rules.*
//   rules         display_rules.*, x11_rules.*, sni_rules.*, awake_rules.*,
//                 box_rules.*: the pure parts, where the unit tests reach
//                 them without a server
//
// A new way of doing a concern is one more file pair, one more line in
// CMakeLists.txt, and one more case in its chooser.
//
// Work a part posts to the loop for later goes through its PostedCalls
// (below), so that none of it runs once the part is gone.
//
// The namespace is kit::lnx: `linux` is a predefined macro in the GNU
// dialects of C++.
//
// Every connection (the display server's, the session bus) joins the one
// loop as a LoopSource: a descriptor to wait on and a deadline, asked for
// before every sleep. There are no threads. Losing the display server's
// connection ends the session the way a log-off does (DisplayLost).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/platform/platform.h"
#include "kit/platform/timer_queue.h"

namespace kit::lnx {

using namespace kit::platform;

// A connection that the loop serves. Before each sleep the loop asks every
// source what to wait for; after the sleep it hands each one what came,
// even nothing (so a source can cancel what Prepare began).
class LoopSource {
public:
    virtual ~LoopSource() = default;
    struct Wait {
        int fd = -1;                          // -1: no descriptor this time
        short events = 0;                     // poll() events
        std::optional<uint64_t> deadlineUs;   // CLOCK_MONOTONIC microseconds
    };
    // Called right before the loop sleeps: say what to wait for (and do
    // what must come first, such as handing out what is already read and
    // writing out what is buffered). A deadline already past makes the
    // sleep a mere look.
    virtual Wait Prepare() = 0;
    // Called after every sleep with the descriptor's poll() result (0 when
    // something else woke the loop or the deadline passed).
    virtual void Dispatch(short revents) = 0;
};

// Work a part posts to the loop for later (out of an sd-bus callback, out of
// a Wayland dispatch), made only if the part still exists when the loop gets
// to it. A part holds one as a member, next to what the posted calls touch,
// and posts through it; once the part is destroyed, what it posted is
// dropped unrun.
class PostedCalls {
public:
    explicit PostedCalls(Platform& loop) : loop_(loop) {}
    PostedCalls(const PostedCalls&) = delete;
    PostedCalls& operator=(const PostedCalls&) = delete;

    void Post(std::function<void()> call) {
        loop_.Post([alive = std::weak_ptr<int>(alive_), call = std::move(call)] {
            if (!alive.expired()) call();
        });
    }
    // For a posted call that runs a nested loop (a menu): whether its part
    // outlived it.
    std::weak_ptr<int> Watch() const { return alive_; }
    // A key that is the part's alone, for registries that take one.
    const void* Key() const { return alive_.get(); }

private:
    Platform& loop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class SessionBus;
class KeepAwake;
class X11Display;
class WaylandDisplay;

class LinuxPlatform final : public Platform {
public:
    // Opens the display server the session offers (display_rules.h);
    // nullptr, and a line on stderr naming the display, when there is none.
    // Windows and messages go by `identity`. A terminating signal while a
    // display server is still being waited for also gives nullptr, with
    // `*ended` set (the session ended before it began: exit as at a log-off).
    static std::unique_ptr<LinuxPlatform> Open(const Identity& identity, bool* ended = nullptr);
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
    // Who the program is: windows, bus names and messages go by it.
    const Identity& Program() const { return identity_; }
    // The display server's connection: one of the two, for the whole run.
    X11Display* X() const { return x11_.get(); }
    WaylandDisplay* Wayland() const { return wayland_.get(); }

    // Runs the loop (nested if need be) until `done` returns true or Quit()
    // is called. Used by modal menus and boxes.
    void RunUntil(const std::function<bool()>& done);
    bool Quitting() const { return quit_; }
    // The innermost loop is to end (Quit, or its `done` holds): a source
    // handing out events stops between two of them.
    bool LoopOver() const;
    // Runs what was posted; a source that hands out several events runs it
    // between them, as the loop does between its passes.
    void RunPosted();
    // The session is over (a signal): the application is told, or the loop
    // ends if it is not listening yet.
    void EndSession();
    // The display server's connection is gone: the session is over, once.
    void DisplayLost();

    // The signal pipe's read end, for a wait outside the loop to watch
    // (the compositor's description at start-up); -1 without one.
    int SignalFd() const { return signalPipe_[0]; }
    // A terminating signal came and the loop has not handled it yet.
    bool SignalPending() const;

    // Milliseconds on CLOCK_MONOTONIC.
    static uint64_t NowMs();

    // Connections that the loop waits on. A source may remove itself (or be
    // added) from within its own Dispatch.
    void AddSource(LoopSource* source);
    void RemoveSource(LoopSource* source);

    // The session bus, connected on first use (dbus_bus.h).
    SessionBus& Bus() { return *bus_; }

private:
    explicit LinuxPlatform(const Identity& identity);
    // The parts that need a display: made once it is open.
    void Begin();
    void OpenSignals();
    void HandleSignals();
    void CloseSignals();

    Identity identity_;
    std::unique_ptr<X11Display> x11_;
    std::unique_ptr<WaylandDisplay> wayland_;
    TimerQueue timers_;
    std::vector<std::function<void()>> posted_;
    LoopClient* client_ = nullptr;
    bool quit_ = false;
    bool displayLost_ = false;
    bool trimmed_ = false;  // the start-up's freed memory handed back (linux_loop.cpp)
    const std::function<bool()>* done_ = nullptr;   // the innermost loop's
    int signalPipe_[2] = {-1, -1};
    std::vector<LoopSource*> sources_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<KeepAwake> awake_;
};

}  // namespace kit::lnx
