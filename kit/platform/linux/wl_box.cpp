// The Wayland error box (wl_box.h). One WlErrorBox lives as long as the box
// is up: its surface, its xdg_surface and xdg_toplevel, its decoration
// object where the compositor has a decoration manager, and the buffers it
// has painted. Every configure is acknowledged and answered with a fresh
// picture; a buffer the compositor still holds is never painted over.
//
// Sizes: the box is laid out in buffer pixels at 96 dpi times the scale
// (scale 2 lays it out as X11 does at 192 dpi), and rounded up to a
// multiple of the scale, which must divide a buffer's size. Positions the
// pointer reports are in surface (logical) pixels and are scaled up before
// they meet the layout.
#include "wl_box.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>

#include "box_rules.h"
#include "kit/platform/utf8.h"
#include "wl_draw.h"
#include "wl_seat.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace kit::lnx {

namespace {

constexpr uint32_t kConfigureWaitMs = 5000;

// Text the compositor takes as a title: UTF-8 it can trust.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        platform::Utf8Char c = platform::DecodeUtf8(text, i);
        out += c.valid ? text.substr(i, c.length) : "\xEF\xBF\xBD";
        i += c.length;
    }
    return out;
}

// One shared-memory buffer, mapped while it lives, with its pool, so that
// a protocol error about the pool names it.
struct ShmBuffer {
    wl_shm_pool* pool = nullptr;
    wl_buffer* buffer = nullptr;
    void* data = nullptr;
    std::size_t bytes = 0;
    platform::Size size;
    bool busy = false;   // the compositor holds it until its release

    ~ShmBuffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (pool) wl_shm_pool_destroy(pool);
        if (data) munmap(data, bytes);
    }
};

const wl_buffer_listener kBufferListener = {
    [](void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; },
};

class WlErrorBox final : private WlInput {
public:
    WlErrorBox(const WlBoxPlace& place, WlFonts& fonts, const std::string& caption, const std::string& text)
        : place_(place), fonts_(fonts), caption_(ValidUtf8(caption)) {
        scale_ = std::clamp(place.scale, 1, 8);
        dpi_ = 96 * scale_;
        measure_ = [this](const std::string& utf8, const FontSpec& font) { return fonts_.Measure(utf8, font); };
        layout_ = box::LayoutFor(text, dpi_, measure_, scale_);
        frame_ = box::FrameFor(layout_.size, dpi_);

        surface_ = wl_compositor_create_surface(place.compositor);
        xdgSurface_ = xdg_wm_base_get_xdg_surface(place.wmBase, surface_);
        static const xdg_surface_listener surfaceListener = {
            [](void* data, xdg_surface*, uint32_t serial) { static_cast<WlErrorBox*>(data)->Configure(serial); },
        };
        xdg_surface_add_listener(xdgSurface_, &surfaceListener, this);
        toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
        static const xdg_toplevel_listener toplevelListener = {
            [](void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {},   // the box keeps its own size
            [](void* data, xdg_toplevel*) { static_cast<WlErrorBox*>(data)->done_ = true; },
            [](void*, xdg_toplevel*, int32_t, int32_t) {},
            [](void*, xdg_toplevel*, wl_array*) {},
        };
        xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
        xdg_toplevel_set_title(toplevel_, caption_.c_str());
        if (!place.appId.empty()) xdg_toplevel_set_app_id(toplevel_, ValidUtf8(place.appId).c_str());

        if (place.decorations) {
            decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(place.decorations, toplevel_);
            static const zxdg_toplevel_decoration_v1_listener decorationListener = {
                [](void* data, zxdg_toplevel_decoration_v1*, uint32_t mode) {
                    static_cast<WlErrorBox*>(data)->serverSide_ = mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE;
                },
            };
            zxdg_toplevel_decoration_v1_add_listener(decoration_, &decorationListener, this);
            zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
            // Until the compositor says otherwise, it is taken at its offer.
            serverSide_ = true;
        }
        SizeHints();
        wl_surface_set_buffer_scale(surface_, scale_);
        if (place.seat) place.seat->Listen(surface_, this, scale_);
        wl_surface_commit(surface_);
        wl_display_flush(place.display);
    }

    ~WlErrorBox() override {
        if (place_.seat) place_.seat->Forget(surface_);
        if (decoration_) zxdg_toplevel_decoration_v1_destroy(decoration_);
        xdg_toplevel_destroy(toplevel_);
        xdg_surface_destroy(xdgSurface_);
        wl_surface_destroy(surface_);
        buffers_.clear();
        wl_display_flush(place_.display);
    }

    WlErrorBox(const WlErrorBox&) = delete;
    WlErrorBox& operator=(const WlErrorBox&) = delete;

    bool Done() const { return done_; }
    bool Configured() const { return configured_; }

private:
    platform::Size Outer() const { return serverSide_ ? layout_.size : frame_.outer; }
    platform::Point Origin() const { return serverSide_ ? platform::Point{0, 0} : frame_.content; }

    // A fixed size, in surface pixels.
    void SizeHints() {
        platform::Size outer = Outer();
        xdg_toplevel_set_min_size(toplevel_, outer.width / scale_, outer.height / scale_);
        xdg_toplevel_set_max_size(toplevel_, outer.width / scale_, outer.height / scale_);
        hintedServerSide_ = serverSide_;
    }

    void Configure(uint32_t serial) {
        xdg_surface_ack_configure(xdgSurface_, serial);
        // The decoration's answer comes in the same configure sequence.
        if (hintedServerSide_ != serverSide_) SizeHints();
        configured_ = true;
        Paint();
    }

    ShmBuffer* FreeBuffer(platform::Size size) {
        for (auto it = buffers_.begin(); it != buffers_.end();) {
            if (!it->busy && it->size == size) return &*it;
            // Buffers of another size are of no more use once released.
            it = !it->busy ? buffers_.erase(it) : std::next(it);
        }
        int stride = size.width * 4;
        std::size_t bytes = static_cast<std::size_t>(stride) * size.height;
        int fd = memfd_create("error-box", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            if (fd >= 0) close(fd);
            std::fprintf(stderr, "%s: no memory for the error box's picture: %s\n", place_.program.c_str(),
                         std::strerror(errno));
            return nullptr;
        }
        void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        ShmBuffer& b = buffers_.emplace_back();
        b.data = data;
        b.bytes = bytes;
        b.size = size;
        b.pool = wl_shm_create_pool(place_.shm, fd, static_cast<int32_t>(bytes));
        b.buffer = wl_shm_pool_create_buffer(b.pool, 0, size.width, size.height, stride, WL_SHM_FORMAT_ARGB8888);
        close(fd);
        wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
        return &b;
    }

    void Paint() {
        if (!configured_) return;
        platform::Size size = Outer();
        ShmBuffer* b = FreeBuffer(size);
        if (!b) return;
        {
            WlCanvas canvas(fonts_, b->data, size, size.width * 4, box::kPanel);
            if (!serverSide_) box::PaintFrame(canvas, frame_, caption_, dpi_, closePressed_, measure_);
            box::Paint(canvas, layout_, Origin(), pressed_, measure_);
        }
        b->busy = true;
        wl_surface_attach(surface_, b->buffer, 0, 0);
        wl_surface_damage(surface_, 0, 0, INT32_MAX, INT32_MAX);
        wl_surface_commit(surface_);
        wl_display_flush(place_.display);
    }

    box::Part PartAt(platform::Point px) const {
        return serverSide_ ? box::Part::Content : box::HitTest(frame_, px);
    }

    platform::Point InBox(platform::Point px) const { return {px.x - Origin().x, px.y - Origin().y}; }

    // --- WlInput ---
    void PointerMotion(platform::Point) override {}

    void PointerButton(platform::Point at, uint32_t button, bool pressed, uint32_t serial) override {
        if (button != BTN_LEFT) return;
        platform::Point px{at.x * scale_, at.y * scale_};
        box::Part part = PartAt(px);
        if (pressed) {
            if (part == box::Part::Title && place_.seat) {
                xdg_toplevel_move(toplevel_, place_.seat->Seat(), serial);
            } else if (part == box::Part::Close) {
                closePressed_ = true;
                Paint();
            } else if (part == box::Part::Content && box::OnButton(layout_, InBox(px))) {
                pressed_ = true;
                Paint();
            }
            return;
        }
        if (pressed_) {
            pressed_ = false;
            if (part == box::Part::Content && box::OnButton(layout_, InBox(px)))
                done_ = true;
            else
                Paint();
        }
        if (closePressed_) {
            closePressed_ = false;
            if (part == box::Part::Close)
                done_ = true;
            else
                Paint();
        }
    }

    void PointerLeave() override {}

    void Key(uint32_t evdevCode, bool pressed, uint32_t) override {
        if (pressed && box::DismissKey(evdevCode)) done_ = true;
    }

    WlBoxPlace place_;
    WlFonts& fonts_;
    std::string caption_;
    int scale_ = 1, dpi_ = 96;
    box::Measure measure_;
    box::Layout layout_;
    box::Frame frame_;
    wl_surface* surface_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    zxdg_toplevel_decoration_v1* decoration_ = nullptr;
    std::list<ShmBuffer> buffers_;   // a list: listeners hold their addresses
    bool serverSide_ = false, hintedServerSide_ = false;
    bool configured_ = false;
    bool pressed_ = false, closePressed_ = false;
    bool done_ = false;
};

}  // namespace

bool RunWlErrorBox(const WlBoxPlace& place, WlFonts& fonts, const WlBoxLoop& loop, const std::string& caption,
                   const std::string& text) {
    if (!place.display || !place.compositor || !place.shm || !place.wmBase) {
        std::fprintf(stderr, "%s: the compositor offers no windows (xdg-shell): the error box cannot be shown\n",
                     place.program.c_str());
        return false;
    }
    WlErrorBox box(place, fonts, caption, text);
    bool late = false;
    uint32_t timer = loop.startTimer(kConfigureWaitMs, [&] { late = !box.Configured(); });
    loop.runUntil([&] { return box.Done() || late; });
    if (timer) loop.stopTimer(timer);
    if (late) {
        std::fprintf(stderr, "%s: the compositor did not configure the error box within %u s; going on without it\n",
                     place.program.c_str(), kConfigureWaitMs / 1000);
        return false;
    }
    return true;
}

}  // namespace kit::lnx
