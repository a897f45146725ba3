// The display server: which one the program speaks to, chosen once at
// start-up, and the platform's methods that need one, each handed to the
// connection that was opened (x11_display.h or wl_display.h). This is the
// one place that chooses; the rule is ChooseDisplay (display_rules.h).
#include <cstdio>

#include "dbus_bus.h"
#include "linux_awake.h"
#include "linux_platform.h"
#include "x11_display.h"

namespace kit::lnx {

namespace {

constexpr std::size_t kTimerCapacity = 10000;

}  // namespace

LinuxPlatform::LinuxPlatform(const Identity& identity) : identity_(identity), timers_(kTimerCapacity) {
    OpenSignals();
}

std::unique_ptr<LinuxPlatform> LinuxPlatform::Open(const Identity& identity) {
    std::unique_ptr<LinuxPlatform> platform(new LinuxPlatform(identity));
    platform->x11_ = X11Display::Open(*platform);
    if (!platform->x11_) return nullptr;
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
    CloseSignals();
}

ScreenInfo LinuxPlatform::ScreenNear(const Rect& r) { return x11_->ScreenNear(r); }

int LinuxPlatform::SystemDpi() { return x11_->SystemDpi(); }

int LinuxPlatform::ColourDepth() { return x11_->ColourDepth(); }

Size LinuxPlatform::MeasureText(const std::string& utf8, const FontSpec& font) {
    return x11_->MeasureText(utf8, font);
}

std::unique_ptr<NativeWindow> LinuxPlatform::CreateWindow(const WindowSpec& spec, WindowClient& client) {
    return x11_->CreateWindow(spec, client);
}

int LinuxPlatform::PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font) {
    return x11_->PopupMenu(entries, at, font);
}

void LinuxPlatform::ErrorBox(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (Quitting()) return;
    x11_->ErrorBox(caption, text);
}

void LinuxPlatform::FatalError(const std::string& text) { ErrorBox("Application Error", text); }

}  // namespace kit::lnx
