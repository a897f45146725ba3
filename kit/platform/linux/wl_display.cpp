// The connection to the compositor (see wl_display.h).
//
// Reading follows libwayland's rule for a loop of one's own: before the
// sleep, prepare_read (dispatching whatever is already queued until it
// succeeds) and flush; after it, read_events when the descriptor is
// readable, cancel_read otherwise, then dispatch. Every prepare_read is
// paired with one read or cancel. A compositor that stops reading is
// waited for with POLLOUT; nothing is ever written with a blocking call.
//
// A compositor that refuses a request sends a protocol error and closes
// the connection, and a write that follows fails with EPIPE before the
// error is read. Such a write does not end the connection: the loop reads
// what the compositor said first, so that the line on stderr names the
// protocol error (its object, code and text) rather than a broken pipe.
#include "wl_display.h"

#include <poll.h>
#include <time.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display_rules.h"
#include "lazy_libs.h"
#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wl_box.h"
#include "wl_draw.h"
#include "wl_seat.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "fake-input-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace kit::lnx {

namespace {

uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Binds `name` at the lower of the version offered and the one we speak.
template <typename T>
T* Bind(wl_registry* registry, uint32_t name, const wl_interface* interface, uint32_t offered, uint32_t spoken) {
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, spoken)));
}

void OnPing(void* /*data*/, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }

// --- libwayland's log --------------------------------------------------------------

// libwayland tells the text of a protocol error only to its log. Its lines
// still go to stderr as they always did; the text of the last protocol
// error is kept for the program's own line about it (Broken).
std::string& ProtocolErrorText() {
    static std::string text;
    return text;
}

// The compositor's words, fit for one line: no control characters, and no
// more than a line's worth.
std::string OneLine(const char* text) {
    std::string out;
    for (const char* c = text ? text : ""; *c && out.size() < 300; ++c)
        out += static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F ? ' ' : *c;
    return out;
}

[[gnu::format(printf, 1, 0)]] void OnLibwaylandLog(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(stderr, format, args);
    // The two forms of libwayland's line about a protocol error: on an
    // object the program has, and on one it has already destroyed.
    if (std::strcmp(format, "%s@%u: error %d: %s\n") == 0) {
        (void)va_arg(copy, const char*);
        (void)va_arg(copy, unsigned);
        (void)va_arg(copy, int);
        ProtocolErrorText() = OneLine(va_arg(copy, const char*));
    } else if (std::strcmp(format, "[destroyed object]: error %d: %s\n") == 0) {
        (void)va_arg(copy, int);
        ProtocolErrorText() = OneLine(va_arg(copy, const char*));
    }
    va_end(copy);
}

const xdg_wm_base_listener kWmBaseListener = {&OnPing};

// --- outputs ---------------------------------------------------------------------

struct OutputEvents {
    static void Geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                         const char*, int32_t) {
        auto* o = static_cast<WaylandDisplay::Output*>(data);
        if (!o->xdgOutput) o->x = x, o->y = y;
    }
    static void Mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
        auto* o = static_cast<WaylandDisplay::Output*>(data);
        if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
        o->modeWidth = std::clamp(width, 0, kMaxSurface * 4);
        o->modeHeight = std::clamp(height, 0, kMaxSurface * 4);
    }
    static void Done(void* data, wl_output* output);
    static void Scale(void* data, wl_output*, int32_t factor) {
        static_cast<WaylandDisplay::Output*>(data)->scale = factor;
    }
    static void LogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
        auto* o = static_cast<WaylandDisplay::Output*>(data);
        o->x = x, o->y = y;
    }
    static void LogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
        auto* o = static_cast<WaylandDisplay::Output*>(data);
        o->logicalWidth = std::clamp(width, 0, kMaxSurface * 4);
        o->logicalHeight = std::clamp(height, 0, kMaxSurface * 4);
    }
    static void OutputName(void*, wl_output*, const char*) {}
    static void OutputDescription(void*, wl_output*, const char*) {}
    static void XdgDone(void* data, zxdg_output_v1*);
    static void Name(void*, zxdg_output_v1*, const char*) {}
    static void Description(void*, zxdg_output_v1*, const char*) {}
};

void OutputEvents::Done(void* data, wl_output* output) {
    auto* o = static_cast<WaylandDisplay::Output*>(data);
    // Posted: a listener may rescale a window, which must not happen inside
    // libwayland's dispatch of this very event. The output may be withdrawn
    // before the call runs.
    WaylandDisplay* d = o->owner;
    d->Platform().Post([d, output] {
        if (d->Find(output)) d->OutputChanged(output, false);
    });
}

void OutputEvents::XdgDone(void* data, zxdg_output_v1*) {
    // xdg-output 2 ends its own description (a logical size or position)
    // with a done of its own, which may come after wl_output's.
    auto* o = static_cast<WaylandDisplay::Output*>(data);
    OutputEvents::Done(data, o->output);
}

const wl_output_listener kOutputListener = {&OutputEvents::Geometry, &OutputEvents::Mode, &OutputEvents::Done,
                                            &OutputEvents::Scale, &OutputEvents::OutputName,
                                            &OutputEvents::OutputDescription};
const zxdg_output_v1_listener kXdgOutputListener = {&OutputEvents::LogicalPosition, &OutputEvents::LogicalSize,
                                                    &OutputEvents::XdgDone, &OutputEvents::Name,
                                                    &OutputEvents::Description};

}  // namespace

int WaylandDisplay::Output::Scale120() const {
    return Scale120ForOutput(scale, modeWidth, logicalWidth);
}

Rect WaylandDisplay::Output::Bounds() const {
    int s = Scale120();
    auto px = [s](int logical) { return static_cast<int>(static_cast<int64_t>(logical) * s / kScaleDenominator); };
    int w = modeWidth > 0 ? modeWidth : px(logicalWidth);
    int h = modeHeight > 0 ? modeHeight : px(logicalHeight);
    if (w <= 0 || h <= 0) w = 800, h = 600;
    return Rect{px(x), px(y), px(x) + w, px(y) + h};
}

std::unique_ptr<WaylandDisplay> WaylandDisplay::Open(LinuxPlatform& platform) {
    const char* program = platform.Program().name.c_str();
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string where = name && *name ? std::string("\"") + name + "\"" : std::string("WAYLAND_SOCKET");
    std::string why;
    if (!LoadLazy(LazyLib::Wayland, why)) {
        std::fprintf(stderr, "%s: cannot speak to the Wayland compositor at %s without libwayland: %s\n", program,
                     where.c_str(), why.c_str());
        return nullptr;
    }
    wl_log_set_handler_client(&OnLibwaylandLog);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot connect to the Wayland compositor at %s: %s\n", program, where.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<WaylandDisplay> d(new WaylandDisplay(platform, display));
    switch (Described described = d->Describe(); described.outcome) {
    case Described::Done: break;
    case Described::Signalled:
        // The session is over before it began: the platform ends the
        // program as a signal does, with nothing to say.
        return nullptr;
    case Described::TimedOut:
        std::fprintf(stderr, "%s: the Wayland compositor at %s did not describe itself within %d s\n", program,
                     where.c_str(), static_cast<int>(kOpenTimeoutUs / 1000000));
        return nullptr;
    case Described::Failed:
        std::fprintf(stderr, "%s: the Wayland compositor at %s %s before it described itself\n", program,
                     where.c_str(), d->LossText(described.error).c_str());
        return nullptr;
    }
    if ((!d->compositor_ || !d->shm_))
        std::fprintf(stderr, "%s: the Wayland compositor at %s offers no %s: no window can be shown\n", program,
                     where.c_str(), !d->compositor_ ? "wl_compositor" : "wl_shm");
    else if (!d->wmBase_ && !d->layerShell_)
        std::fprintf(stderr,
                     "%s: the Wayland compositor at %s offers neither xdg_wm_base nor zwlr_layer_shell_v1: no "
                     "window can be shown\n",
                     program, where.c_str());
    if (d->seat_) d->seat_->DrawCursorWith(d->shm_, d->compositor_);
    platform.AddSource(d.get());
    return d;
}

WaylandDisplay::WaylandDisplay(LinuxPlatform& platform, wl_display* display)
    : platform_(platform), display_(display) {}

WaylandDisplay::~WaylandDisplay() {
    platform_.RemoveSource(this);
    fonts_.reset();
    if (!display_) return;
    if (reading_) wl_display_cancel_read(display_);
    // Every proxy goes before the connection; the compositor drops what is
    // left of ours when the socket closes.
    for (auto& o : outputs_) {
        if (o->xdgOutput) zxdg_output_v1_destroy(o->xdgOutput);
        if (wl_output_get_version(o->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(o->output);
        else
            wl_output_destroy(o->output);
    }
    outputs_.clear();
    seat_.reset();
    if (xdgOutputs_) zxdg_output_manager_v1_destroy(xdgOutputs_);
    if (virtualPointer_) zwlr_virtual_pointer_manager_v1_destroy(virtualPointer_);
    if (fakeInput_) org_kde_kwin_fake_input_destroy(fakeInput_);
    if (decorations_) zxdg_decoration_manager_v1_destroy(decorations_);
    if (activation_) xdg_activation_v1_destroy(activation_);
    if (fractionalScale_) wp_fractional_scale_manager_v1_destroy(fractionalScale_);
    if (viewporter_) wp_viewporter_destroy(viewporter_);
    if (layerShell_) {
        if (zwlr_layer_shell_v1_get_version(layerShell_) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
            zwlr_layer_shell_v1_destroy(layerShell_);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layerShell_));
    }
    if (wmBase_) xdg_wm_base_destroy(wmBase_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    if (!lost_) wl_display_flush(display_);
    wl_display_disconnect(display_);
}

// --- start-up: the globals and the outputs ---------------------------------------------

WaylandDisplay::Described WaylandDisplay::Describe() {
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener registryListener = {&WaylandDisplay::OnGlobal, &WaylandDisplay::OnGlobalRemove};
    wl_registry_add_listener(registry_, &registryListener, this);

    // Two syncs: the first answer comes after every global was announced
    // (and bound, outputs with their xdg-output), the second after every
    // output has described itself. The wait watches the signal pipe too: a
    // log-off during it ends the program at once, not when the wait is over.
    int round = 0;
    wl_callback* sync = nullptr;
    static const wl_callback_listener syncListener = {[](void* data, wl_callback* callback, uint32_t) {
        ++*static_cast<int*>(data);
        wl_callback_destroy(callback);
    }};
    // What ended the connection: the display's own error where it has one.
    auto failed = [this](int error) {
        int own = wl_display_get_error(display_);
        return Described{Described::Failed, own ? own : error ? error : EPIPE};
    };
    int answered = 0;
    uint64_t deadline = NowUs() + kOpenTimeoutUs;
    // A sync still unanswered when the wait ends is the program's to
    // destroy; the disconnect that follows frees no proxy.
    struct Unanswered {
        wl_callback*& sync;
        const int& round;
        const int& answered;
        ~Unanswered() {
            if (sync && round > answered) wl_callback_destroy(sync);
        }
    } unanswered{sync, round, answered};
    while (answered < 2) {
        if (round == answered) {
            sync = wl_display_sync(display_);
            wl_callback_add_listener(sync, &syncListener, &answered);
            ++round;
        }
        while (wl_display_prepare_read(display_) != 0)
            if (wl_display_dispatch_pending(display_) < 0) return failed(errno);
        if (answered == round && answered >= 2) {
            wl_display_cancel_read(display_);
            break;
        }
        int flushed = wl_display_flush(display_);
        if (flushed < 0 && errno != EAGAIN) {
            int error = errno;
            wl_display_cancel_read(display_);
            // Hung up: what it said before it did (a protocol error) is
            // still to be read; a closed socket is readable at once.
            if (error != EPIPE && error != ECONNRESET) return failed(error);
            pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
            if (poll(&fd, 1, 0) > 0 && wl_display_prepare_read(display_) == 0 && wl_display_read_events(display_) == 0)
                wl_display_dispatch_pending(display_);
            return failed(error);
        }
        uint64_t now = NowUs();
        if (now >= deadline) {
            wl_display_cancel_read(display_);
            return {Described::TimedOut, 0};
        }
        pollfd fds[2] = {{wl_display_get_fd(display_), static_cast<short>(POLLIN | (flushed < 0 ? POLLOUT : 0)), 0},
                         {platform_.SignalFd(), POLLIN, 0}};
        int left = static_cast<int>((deadline - now + 999) / 1000);
        int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, left);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            wl_display_cancel_read(display_);
            return {Described::Signalled, 0};
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (wl_display_read_events(display_) < 0) return failed(errno);
        } else {
            wl_display_cancel_read(display_);
        }
        if (wl_display_dispatch_pending(display_) < 0) return failed(errno);
    }
    return {Described::Done, 0};
}

void WaylandDisplay::OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                              uint32_t version) {
    auto* d = static_cast<WaylandDisplay*>(data);
    auto is = [interface](const wl_interface& i) { return std::strcmp(interface, i.name) == 0; };
    if (is(wl_compositor_interface) && !d->compositor_) {
        // Version 4 gives damage_buffer.
        if (version < 4) return;
        d->compositor_ = Bind<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
    } else if (is(wl_shm_interface) && !d->shm_) {
        d->shm_ = Bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
    } else if (is(wl_output_interface)) {
        d->BindOutput(name, version);
    } else if (is(xdg_wm_base_interface) && !d->wmBase_) {
        d->wmBase_ = Bind<xdg_wm_base>(registry, name, &xdg_wm_base_interface, version, 2);
        xdg_wm_base_add_listener(d->wmBase_, &kWmBaseListener, d);
    } else if (is(zwlr_layer_shell_v1_interface) && !d->layerShell_) {
        d->layerShell_ = Bind<zwlr_layer_shell_v1>(registry, name, &zwlr_layer_shell_v1_interface, version, 3);
    } else if (is(wp_viewporter_interface) && !d->viewporter_) {
        d->viewporter_ = Bind<wp_viewporter>(registry, name, &wp_viewporter_interface, version, 1);
    } else if (is(wp_fractional_scale_manager_v1_interface) && !d->fractionalScale_) {
        d->fractionalScale_ = Bind<wp_fractional_scale_manager_v1>(
            registry, name, &wp_fractional_scale_manager_v1_interface, version, 1);
    } else if (is(xdg_activation_v1_interface) && !d->activation_) {
        d->activation_ = Bind<xdg_activation_v1>(registry, name, &xdg_activation_v1_interface, version, 1);
    } else if (is(zxdg_decoration_manager_v1_interface) && !d->decorations_) {
        d->decorations_ =
            Bind<zxdg_decoration_manager_v1>(registry, name, &zxdg_decoration_manager_v1_interface, version, 1);
    } else if (is(zxdg_output_manager_v1_interface) && !d->xdgOutputs_) {
        d->xdgOutputs_ = Bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 2);
        for (auto& o : d->outputs_) d->DescribeOutput(*o);
    } else if (is(wl_seat_interface) && !d->seat_) {
        // Taken at once: the seat says what it has right away.
        d->seat_ = std::make_unique<WlSeat>(Bind<wl_seat>(registry, name, &wl_seat_interface, version, 5));
    } else if (is(zwlr_virtual_pointer_manager_v1_interface) && !d->virtualPointer_) {
        // Version 1 has all the nudge needs.
        d->virtualPointer_ = Bind<zwlr_virtual_pointer_manager_v1>(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 1);
    } else if (is(org_kde_kwin_fake_input_interface) && !d->fakeInput_) {
        // Version 1 has the relative motion.
        d->fakeInput_ = Bind<org_kde_kwin_fake_input>(registry, name, &org_kde_kwin_fake_input_interface, version, 1);
    }
}

void WaylandDisplay::BindOutput(uint32_t name, uint32_t version) {
    if (version < 2) return;   // no "done": its description would never be known complete
    auto o = std::make_unique<Output>();
    o->name = name;
    o->owner = this;
    o->output = Bind<wl_output>(registry_, name, &wl_output_interface, version, 3);
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    DescribeOutput(*o);
    outputs_.push_back(std::move(o));
}

void WaylandDisplay::DescribeOutput(Output& o) {
    if (!xdgOutputs_ || o.xdgOutput) return;
    o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, o.output);
    zxdg_output_v1_add_listener(o.xdgOutput, &kXdgOutputListener, &o);
}

void WaylandDisplay::OnGlobalRemove(void* data, wl_registry* /*registry*/, uint32_t name) {
    auto* d = static_cast<WaylandDisplay*>(data);
    auto it = std::find_if(d->outputs_.begin(), d->outputs_.end(), [name](const auto& o) { return o->name == name; });
    if (it == d->outputs_.end()) return;
    // An output withdrawn: the windows drop it first (a surface may still
    // name it in a late "leave"), then its proxies go.
    std::unique_ptr<Output> gone = std::move(*it);
    d->outputs_.erase(it);
    std::fprintf(stderr, "%s: the compositor withdrew an output (%d x %d)%s\n", d->Program().name.c_str(),
                 gone->modeWidth, gone->modeHeight, d->outputs_.empty() ? "; none is left" : "");
    d->OutputChanged(gone->output, true);
    if (gone->xdgOutput) zxdg_output_v1_destroy(gone->xdgOutput);
    if (wl_output_get_version(gone->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(gone->output);
    else
        wl_output_destroy(gone->output);
}

int WaylandDisplay::Scale120Of(const Output& output) const {
    if (fractionalScale_ && viewporter_) return output.Scale120();
    return std::clamp(output.scale, 1, 16) * kScaleDenominator;
}

const WaylandDisplay::Output* WaylandDisplay::Find(const wl_output* output) const {
    for (const auto& o : outputs_)
        if (o->output == output) return o.get();
    return nullptr;
}

void WaylandDisplay::AddOutputListener(const void* owner, std::function<void(const wl_output*, bool)> listener) {
    outputListeners_.push_back({owner, std::move(listener)});
}

void WaylandDisplay::RemoveOutputListener(const void* owner) {
    std::erase_if(outputListeners_, [owner](const Listener& l) { return l.owner == owner; });
}

void WaylandDisplay::AddMenuListener(const void* owner, std::function<void()> listener) {
    menuListeners_.push_back({owner, std::move(listener)});
}

void WaylandDisplay::RemoveMenuListener(const void* owner) {
    std::erase_if(menuListeners_, [owner](const MenuListener& l) { return l.owner == owner; });
}

void WaylandDisplay::MenuOpened(bool open) {
    bool before = MenuOpen();
    menusOpen_ = std::max(0, menusOpen_ + (open ? 1 : -1));
    if (before == MenuOpen() || !Alive()) return;
    std::vector<MenuListener> listeners = menuListeners_;
    for (const MenuListener& l : listeners) {
        bool still = std::any_of(menuListeners_.begin(), menuListeners_.end(),
                                 [&](const MenuListener& m) { return m.owner == l.owner; });
        if (still) l.changed();
    }
}

void WaylandDisplay::OutputChanged(const wl_output* output, bool gone) {
    // A listener may remove itself (or another) while it runs.
    std::vector<Listener> listeners = outputListeners_;
    for (const Listener& l : listeners) {
        bool still = std::any_of(outputListeners_.begin(), outputListeners_.end(),
                                 [&](const Listener& m) { return m.owner == l.owner; });
        if (still) l.changed(output, gone);
    }
}

// --- screens and text ---------------------------------------------------------------------

ScreenInfo WaylandDisplay::ScreenNear(const Rect& r) {
    // A Wayland client neither knows nor chooses where its windows stand:
    // the first output stands for the screen, in its own pixels, and the
    // work area is the whole of it (the compositor keeps panels clear).
    ScreenInfo info;
    std::vector<Rect> bounds;
    for (const auto& o : outputs_) bounds.push_back(o->Bounds());
    (void)r;
    if (outputs_.empty()) {
        info.monitor = info.workArea = Rect{0, 0, 800, 600};
        info.dpi = 96;
        return info;
    }
    const Output& first = *outputs_.front();
    info.monitor = info.workArea = first.Bounds();
    info.dpi = DpiForScale120(Scale120Of(first));
    return info;
}

int WaylandDisplay::SystemDpi() const {
    return outputs_.empty() ? 96 : DpiForScale120(Scale120Of(*outputs_.front()));
}

WlFonts& WaylandDisplay::Fonts() {
    if (!fonts_) fonts_ = std::make_unique<WlFonts>(Program().name);
    return *fonts_;
}

Size WaylandDisplay::MeasureText(const std::string& utf8, const FontSpec& font) {
    return Fonts().Measure(utf8, font);
}

void WaylandDisplay::ErrorBox(const std::string& caption, const std::string& text) {
    if (!Alive()) return;
    WlBoxPlace place;
    place.display = display_;
    place.compositor = compositor_;
    place.shm = shm_;
    place.wmBase = wmBase_;
    place.decorations = decorations_;
    place.seat = seat_.get();
    for (const auto& o : outputs_) place.scale = std::max(place.scale, std::clamp(o->scale, 1, 16));
    place.appId = !Program().desktopId.empty() ? Program().desktopId : Program().name;
    place.program = Program().name;
    WlBoxLoop loop;
    loop.runUntil = [this](const std::function<bool()>& done) { platform_.RunUntil(done); };
    loop.startTimer = [this](uint32_t ms, std::function<void()> elapse) {
        return platform_.StartTimer(ms, std::move(elapse));
    };
    loop.stopTimer = [this](uint32_t id) { platform_.StopTimer(id); };
    RunWlErrorBox(place, Fonts(), loop, caption, text);
}

// --- the loop's source ----------------------------------------------------------------------

void WaylandDisplay::Flush() {
    if (!Alive() || hungUp_) return;
    stalled_ = wl_display_flush(display_) < 0;
    if (stalled_ && errno != EAGAIN) WriteFailed(errno);
}

void WaylandDisplay::WriteFailed(int error) {
    // Hung up: what the compositor said before it did is read next (the
    // loop waits for it to be readable, which a closed socket is at once).
    if (error == EPIPE || error == ECONNRESET)
        hungUp_ = true;
    else
        Broken(error);
}

LoopSource::Wait WaylandDisplay::Prepare() {
    if (!Alive()) return {};
    if (!reading_) {
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) {
                Broken();
                return {};
            }
        }
        reading_ = true;
    }
    Wait wait;
    wait.fd = wl_display_get_fd(display_);
    wait.events = POLLIN;
    // Hung up: nothing more can be sent, only what it said last is left
    // to read.
    stalled_ = hungUp_;
    if (hungUp_) return wait;
    if (wl_display_flush(display_) < 0) {
        stalled_ = true;
        if (errno != EAGAIN) {
            WriteFailed(errno);
            return Alive() ? wait : Wait{};
        }
        // The compositor is not reading: wake when it can take more.
        wait.events |= POLLOUT;
    }
    return wait;
}

void WaylandDisplay::Dispatch(short revents) {
    if (!Alive()) return;
    if (reading_) {
        reading_ = false;
        if (revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(display_) < 0) {
                Broken();
                return;
            }
        } else {
            wl_display_cancel_read(display_);
        }
    }
    if (wl_display_dispatch_pending(display_) < 0 || wl_display_get_error(display_) != 0) Broken();
}

void WaylandDisplay::Broken(int failed) {
    if (lost_) return;
    lost_ = true;
    if (reading_) {
        wl_display_cancel_read(display_);
        reading_ = false;
    }
    platform_.RemoveSource(this);
    int error = wl_display_get_error(display_);
    std::fprintf(stderr, "%s: the Wayland compositor %s\n", Program().name.c_str(),
                 LossText(error ? error : failed ? failed : EPIPE).c_str());
    platform_.DisplayLost();
}

// What became of the connection, said of the compositor: "the Wayland
// compositor " and this make the line.
std::string WaylandDisplay::LossText(int error) const {
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        uint32_t id = 0;
        uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
        const std::string& text = ProtocolErrorText();
        // No protocol error event at all: what came could not be read as
        // Wayland messages.
        if (!interface && text.empty()) return "sent what is not the Wayland protocol";
        std::string object = interface ? std::string(interface->name) + "@" + std::to_string(id)
                                       : std::string("an object the program had already destroyed");
        return "ended the connection with protocol error " + std::to_string(code) + " on " + object +
               (text.empty() ? "" : ": " + text);
    }
    if (error == EPIPE || error == ECONNRESET) return "closed the connection";
    // libwayland's word for a message it cannot take apart (too short,
    // or its arguments cut off).
    if (error == EINVAL) return "sent what is not the Wayland protocol";
    return std::string("could not be spoken to any more: ") + std::strerror(error);
}

}  // namespace kit::lnx
