// The virtual pointer (see wl_pointer.h).
//
// Reading follows libwayland's rule for a loop of one's own: before the
// sleep, prepare_read (dispatching whatever is already queued until it
// succeeds) and flush; after it, read_events when the descriptor is
// readable, cancel_read otherwise, then dispatch. Every prepare_read is
// paired with one read or cancel, also when the connection is closed in
// between: libwayland would otherwise wait for a reader that never comes.
#include "wl_pointer.h"

#include <poll.h>
#include <time.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace kit::lnx {

namespace {

uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

WaylandPointer::WaylandPointer(LinuxPlatform& platform, std::function<void(AwakeAnswer)> onAnswer,
                               std::function<void(bool)> onLost)
    : platform_(platform), onAnswer_(std::move(onAnswer)), onLost_(std::move(onLost)) {}

WaylandPointer::~WaylandPointer() { Close(); }

void WaylandPointer::Start() {
    // wl_display_connect reads WAYLAND_DISPLAY (or WAYLAND_SOCKET) itself;
    // connecting to a local socket does not wait on the compositor.
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        Answer(AwakeAnswer::Refused);
        return;
    }
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener registryListener = {&WaylandPointer::OnGlobal,
                                                          &WaylandPointer::OnGlobalRemove};
    wl_registry_add_listener(registry_, &registryListener, this);
    // The sync's done event comes after every global has been announced.
    sync_ = wl_display_sync(display_);
    static const wl_callback_listener syncListener = {&WaylandPointer::OnSyncDone};
    wl_callback_add_listener(sync_, &syncListener, this);
    answerDeadlineUs_ = NowUs() + kAnswerTimeoutUs;
    platform_.AddSource(this);
}

void WaylandPointer::OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                              uint32_t /*version*/) {
    auto* self = static_cast<WaylandPointer*>(data);
    if (self->manager_ || std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) != 0)
        return;
    // Version 1 has all the nudge needs.
    self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    self->managerName_ = name;
}

void WaylandPointer::OnGlobalRemove(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {
    // A manager that is withdrawn leaves the pointer made from it in place;
    // if the compositor stops honouring it, it says so with an error, and
    // that ends the connection.
}

void WaylandPointer::OnSyncDone(void* data, wl_callback* callback, uint32_t /*serial*/) {
    auto* self = static_cast<WaylandPointer*>(data);
    wl_callback_destroy(callback);
    self->sync_ = nullptr;
    if (!self->manager_) {
        self->Answer(AwakeAnswer::Refused);
        self->Close();
        return;
    }
    // No seat named: the compositor puts the device on its default seat,
    // the one the user's own pointer belongs to.
    self->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(self->manager_, nullptr);
    self->Answer(AwakeAnswer::Accepted);
}

void WaylandPointer::Nudge(int dx, int dy) {
    if (!pointer_ || stalled_) return;
    // Milliseconds, wrapping, as in every Wayland input event.
    auto time = static_cast<uint32_t>(NowUs() / 1000u);
    zwlr_virtual_pointer_v1_motion(pointer_, time, wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    zwlr_virtual_pointer_v1_frame(pointer_);
    // Sent at once rather than before the next sleep: the nudge is two
    // motions, and each should reach the compositor as it is made.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) Broken(errno);
}

LoopSource::Wait WaylandPointer::Prepare() {
    if (!display_) return {};
    if (!reading_) {
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) {
                Broken(wl_display_get_error(display_));
                return {};
            }
            if (!display_) return {};  // a listener closed the connection
        }
        reading_ = true;
    }
    Wait wait;
    wait.fd = wl_display_get_fd(display_);
    wait.events = POLLIN;
    stalled_ = false;
    if (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) {
            Broken(errno);
            return {};
        }
        // The compositor is not reading: wake when it can take more.
        stalled_ = true;
        wait.events |= POLLOUT;
    }
    if (!answered_) wait.deadlineUs = answerDeadlineUs_;
    return wait;
}

void WaylandPointer::Dispatch(short revents) {
    if (!display_) return;
    if (reading_) {
        reading_ = false;
        if (revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(display_) < 0) {
                Broken(wl_display_get_error(display_));
                return;
            }
        } else {
            wl_display_cancel_read(display_);
        }
    }
    if (wl_display_dispatch_pending(display_) < 0 || (display_ && wl_display_get_error(display_) != 0)) {
        Broken(display_ ? wl_display_get_error(display_) : EPIPE);
        return;
    }
    if (display_ && !answered_ && answerDeadlineUs_ && NowUs() >= *answerDeadlineUs_) {
        Answer(AwakeAnswer::NoAnswer);
        Close();
    }
}

void WaylandPointer::Answer(AwakeAnswer answer) {
    if (answered_) return;
    answered_ = true;
    answerDeadlineUs_.reset();
    // From the loop, never from inside a listener or Start: the owner may
    // destroy this object in response.
    posts_.Post([this, answer] {
        // A copy: the owner may destroy this object in its answer.
        auto onAnswer = onAnswer_;
        if (onAnswer) onAnswer(answer);
    });
}

void WaylandPointer::Broken(int error) {
    bool wasReady = pointer_ != nullptr;
    // A protocol error is the compositor refusing us; anything else on the
    // socket (EPIPE, ECONNRESET) is the compositor gone.
    bool hungUp = error != EPROTO;
    Close();
    if (!answered_) {
        Answer(AwakeAnswer::Refused);
    } else if (wasReady) {
        posts_.Post([this, hungUp] {
            auto onLost = onLost_;
            if (onLost) onLost(hungUp);
        });
    }
}

void WaylandPointer::Close() {
    if (!display_) return;
    platform_.RemoveSource(this);
    if (reading_) {
        wl_display_cancel_read(display_);
        reading_ = false;
    }
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
    if (sync_) wl_callback_destroy(sync_);
    if (registry_) wl_registry_destroy(registry_);
    pointer_ = nullptr;
    manager_ = nullptr;
    sync_ = nullptr;
    registry_ = nullptr;
    // Whatever is still buffered (the pointer's destroy) goes out if the
    // socket takes it now; nothing waits for it.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
    display_ = nullptr;
    stalled_ = false;
}

}  // namespace kit::lnx
