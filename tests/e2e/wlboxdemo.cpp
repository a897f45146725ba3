// wlboxdemo: the Wayland error box on a connection of its own, for the
// end-to-end tests of the box under real compositors (test_wayland_box.py).
//
//   wlboxdemo <caption> <text>
//
// Connects to WAYLAND_DISPLAY, binds what the box needs (as the backend's
// connection does), shows the box and prints "dismissed" once it has been
// dismissed, then exits 0; 1 without a compositor or when the box could
// not be shown, 2 on bad usage. Its loop is a plain poll() on the
// connection with one timer.
#include <poll.h>
#include <time.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/platform/linux/wl_box.h"
#include "kit/platform/linux/wl_draw.h"
#include "kit/platform/linux/wl_seat.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// Collects what the compositor offers: Global fills it from the registry events, the output
// listener raises the scale, and main hands the result to the error box. A pointer stays null when
// the compositor does not announce that interface. The listeners hold this object's raw address,
// so it must not move or die while events can still be dispatched, and it must be destroyed before
// the display is disconnected.
struct Globals {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    zxdg_decoration_manager_v1* decorations = nullptr;
    std::unique_ptr<kit::lnx::WlSeat> seat;
    std::vector<wl_output*> outputs;
    int scale = 1;

    // The seat is reset by hand because members are destroyed only after this body, when the shm
    // and compositor it was given for drawing the cursor would already be gone.
    ~Globals() {
        seat.reset();
        for (wl_output* output : outputs) wl_output_destroy(output);
        if (decorations) zxdg_decoration_manager_v1_destroy(decorations);
        if (wmBase) xdg_wm_base_destroy(wmBase);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
    }
};

// The entries are matched to events by position. Outputs are bound at version 2, so the last two,
// which belong to version 4, are not called.
const wl_output_listener kOutputListener = {
    [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {},
    [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {},
    [](void*, wl_output*) {},
    [](void* data, wl_output*, int32_t factor) {
        auto* g = static_cast<Globals*>(data);
        // Keeps the largest factor of any output, within 1 to 8: outputs at 1 and 2 give 2, and a
        // factor of 12 counts as 8.
        g->scale = std::max(g->scale, std::clamp(factor, 1, 8));
    },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const xdg_wm_base_listener kWmBaseListener = {
    [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    // Asking for more than the announced version is a protocol error, so the lower number wins: a
    // compositor at version 6 is bound at 4, an older one at 3 stays at 3.
    auto bind = [&](const wl_interface* type, uint32_t most) {
        return wl_registry_bind(registry, name, type, std::min(version, most));
    };
    if (!std::strcmp(interface, wl_compositor_interface.name)) {
        g->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (!std::strcmp(interface, wl_shm_interface.name)) {
        g->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (!std::strcmp(interface, xdg_wm_base_interface.name)) {
        g->wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 2));
        xdg_wm_base_add_listener(g->wmBase, &kWmBaseListener, g);
    } else if (!std::strcmp(interface, zxdg_decoration_manager_v1_interface.name)) {
        g->decorations = static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, 1));
    } else if (!std::strcmp(interface, wl_seat_interface.name) && !g->seat) {
        // Only the first seat is taken; the test above skips later ones.
        g->seat = std::make_unique<kit::lnx::WlSeat>(static_cast<wl_seat*>(bind(&wl_seat_interface, 5)));
    } else if (!std::strcmp(interface, wl_output_interface.name) && version >= 2) {
        auto* output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
        wl_output_add_listener(output, &kOutputListener, g);
        g->outputs.push_back(output);
    }
}

const wl_registry_listener kRegistryListener = {Global, [](void*, wl_registry*, uint32_t) {}};

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wlboxdemo <caption> <text>\n");
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wlboxdemo: no Wayland compositor\n");
        return 1;
    }
    auto g = std::make_unique<Globals>();
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, g.get());
    // Global sends its bind requests while this first round trip is dispatched, so their events
    // arrive only during the second. Without that one the scale would still be 1 below.
    wl_display_roundtrip(display);   // the globals
    wl_display_roundtrip(display);   // the outputs' scales

    std::fprintf(stderr, "%s: %s\n", argv[1], argv[2]);
    kit::lnx::WlFonts fonts("wlboxdemo");
    if (g->seat) g->seat->DrawCursorWith(g->shm, g->compositor);
    kit::lnx::WlBoxPlace place{display, g->compositor, g->shm, g->wmBase, g->decorations, g->seat.get(), g->scale,
                               "io.sveglo.Sveglo", "wlboxdemo"};

    uint64_t deadline = 0;
    std::function<void()> elapse;
    bool lost = false;
    kit::lnx::WlBoxLoop loop;
    loop.runUntil = [&](const std::function<bool()>& done) {
        // Reading can be prepared only once the queue is empty, hence the dispatching first;
        // otherwise poll could sleep on events already received. Each successful prepare must then
        // be paired with a read or a cancel.
        while (!lost && !done()) {
            while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
            // Requests still buffered here would leave the compositor with nothing to answer while
            // poll waits.
            wl_display_flush(display);
            int timeout = -1;
            // With a deadline of 1500 and a clock at 1200 this waits 300 ms; a deadline already
            // past gives 0, and no timer leaves -1, an unlimited wait.
            if (elapse) timeout = static_cast<int>(deadline > NowMs() ? deadline - NowMs() : 0);
            pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
            int n = poll(&pfd, 1, timeout);
            if (n > 0) {
                if (wl_display_read_events(display) != 0) lost = true;
            } else {
                wl_display_cancel_read(display);
            }
            if (wl_display_dispatch_pending(display) < 0) lost = true;
            if (elapse && NowMs() >= deadline) {
                // An armed timer whose deadline stayed in the past would make every poll return at
                // once.
                deadline = NowMs() + 5000;
                elapse();
            }
        }
    };
    // There is one timer slot: starting a timer replaces the previous one, and the id is always 1.
    loop.startTimer = [&](uint32_t ms, std::function<void()> f) {
        deadline = NowMs() + ms;
        elapse = std::move(f);
        return 1u;
    };
    loop.stopTimer = [&](uint32_t) { elapse = nullptr; };

    bool shown = kit::lnx::RunWlErrorBox(place, fonts, loop, argv[1], argv[2]);
    // A box that was shown still counts as failed if the connection broke, since the loop then
    // ended without a dismissal.
    int code = shown && !lost ? 0 : 1;
    if (lost)
        std::fprintf(stderr, "wlboxdemo: the compositor closed the connection\n");
    else
        std::printf(shown ? "dismissed\n" : "not shown\n");
    // Everything bound goes before the connection.
    g.reset();
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return code;
}
