// The display server: which one the program speaks to, chosen once at
// start-up, and the platform's methods that need one, each handed to the
// connection that was opened (x11_display.h or wl_display.h). This is the
// one place that chooses; the rule is ChooseDisplay (display_rules.h).
#include <cstdio>
#include <cstdlib>

#include "dbus_bus.h"
#include "display_rules.h"
#include "linux_awake.h"
#include "linux_platform.h"
#include "wl_display.h"
#include "x11_display.h"

namespace kit::lnx {

namespace {

constexpr std::size_t kTimerCapacity = 10000;

}  // namespace

LinuxPlatform::LinuxPlatform(const Identity& identity) : identity_(identity), timers_(kTimerCapacity) {
    OpenSignals();
}

std::unique_ptr<LinuxPlatform> LinuxPlatform::Open(const Identity& identity, bool* ended) {
    std::unique_ptr<LinuxPlatform> platform(new LinuxPlatform(identity));
    auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value;
    };
    DisplayFacts facts;
    facts.waylandNamed = named("WAYLAND_DISPLAY") || named("WAYLAND_SOCKET");
    facts.x11Named = named("DISPLAY");
    for (;;) {
        DisplayChoice choice = ChooseDisplay(facts);
        if (choice.step == DisplayStep::Fail) return nullptr;
        if (choice.step == DisplayStep::Use) break;
        // Each Open says on stderr why it could not connect.
        if (choice.way == DisplayWay::Wayland) {
            platform->wayland_ = WaylandDisplay::Open(*platform);
            facts.wayland = platform->wayland_ ? DisplayAnswer::Answered : DisplayAnswer::Refused;
        } else {
            platform->x11_ = X11Display::Open(*platform);
            facts.x11 = platform->x11_ ? DisplayAnswer::Answered : DisplayAnswer::Refused;
        }
        // A signal while a display server was waited for: the session is
        // over, and no other display server is tried.
        if (platform->SignalPending()) {
            if (ended) *ended = true;
            return nullptr;
        }
    }
    platform->Begin();
    return platform;
}

void LinuxPlatform::Begin() {
    bus_ = std::make_unique<SessionBus>(*this);
    // The way the session is kept awake is chosen now; the choice goes on
    // from the loop and never holds the splash up.
    awake_ = std::make_unique<KeepAwake>(*this);
    awake_->Start();
}

LinuxPlatform::~LinuxPlatform() {
    // An inhibition held is given back while the bus is still there; then
    // the bus goes: closing it takes our names off the bus at once. The
    // display's connection goes last, after everything that spoke over it.
    awake_.reset();
    bus_.reset();
    x11_.reset();
    wayland_.reset();
    CloseSignals();
}

ScreenInfo LinuxPlatform::ScreenNear(const Rect& r) {
    return x11_ ? x11_->ScreenNear(r) : wayland_->ScreenNear(r);
}

int LinuxPlatform::SystemDpi() { return x11_ ? x11_->SystemDpi() : wayland_->SystemDpi(); }

int LinuxPlatform::ColourDepth() { return x11_ ? x11_->ColourDepth() : wayland_->ColourDepth(); }

Size LinuxPlatform::MeasureText(const std::string& utf8, const FontSpec& font) {
    return x11_ ? x11_->MeasureText(utf8, font) : wayland_->MeasureText(utf8, font);
}

std::unique_ptr<NativeWindow> LinuxPlatform::CreateWindow(const WindowSpec& spec, WindowClient& client) {
    return x11_ ? x11_->CreateWindow(spec, client) : wayland_->CreateWindow(spec, client);
}

int LinuxPlatform::PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font) {
    // In a Wayland session without X the menu is the compositor's layer
    // surfaces (wl_menu.cpp); a panel that draws the menu itself over
    // dbusmenu never asks for it.
    if (!x11_) return wayland_->PopupMenu(entries, at, font);
    return x11_->PopupMenu(entries, at, font);
}

void LinuxPlatform::ErrorBox(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (Quitting()) return;
    if (x11_)
        x11_->ErrorBox(caption, text);
    else
        wayland_->ErrorBox(caption, text);
}

void LinuxPlatform::FatalError(const std::string& text) { ErrorBox("Application Error", text); }

}  // namespace kit::lnx
