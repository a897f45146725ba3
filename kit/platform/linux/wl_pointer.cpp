// The virtual pointer (see wl_pointer.h).
#include "wl_pointer.h"

#include <time.h>
#include <wayland-client.h>

#include <cerrno>

#include "wl_display.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace kit::lnx {

WaylandPointer::WaylandPointer(LinuxPlatform& platform, std::function<void(AwakeAnswer)> onAnswer,
                               std::function<void(bool)> /*onLost*/)
    : platform_(platform), onAnswer_(std::move(onAnswer)) {}

WaylandPointer::~WaylandPointer() {
    if (timeout_) platform_.StopTimer(timeout_);
    WaylandDisplay* d = platform_.Wayland();
    if (sync_) wl_callback_destroy(sync_);
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (d) d->Flush();
}

void WaylandPointer::Start() {
    WaylandDisplay* d = platform_.Wayland();
    if (!d || !d->Alive() || !d->VirtualPointerManager()) {
        Answer(AwakeAnswer::Refused);
        return;
    }
    // No seat named: the compositor puts the device on its default seat,
    // the one the user's own pointer belongs to.
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d->VirtualPointerManager(), nullptr);
    // The sync's answer comes once the compositor has made the pointer.
    sync_ = wl_display_sync(d->Display());
    static const wl_callback_listener syncListener = {&WaylandPointer::OnSyncDone};
    wl_callback_add_listener(sync_, &syncListener, this);
    d->Flush();
    timeout_ = platform_.StartTimer(kAnswerTimeoutMs, [this] {
        platform_.StopTimer(timeout_);
        timeout_ = 0;
        Answer(AwakeAnswer::NoAnswer);
    });
}

void WaylandPointer::OnSyncDone(void* data, wl_callback* callback, uint32_t /*serial*/) {
    auto* self = static_cast<WaylandPointer*>(data);
    wl_callback_destroy(callback);
    self->sync_ = nullptr;
    if (self->timeout_) self->platform_.StopTimer(self->timeout_);
    self->timeout_ = 0;
    self->ready_ = true;
    self->Answer(AwakeAnswer::Accepted);
}

void WaylandPointer::Nudge(int dx, int dy) {
    WaylandDisplay* d = platform_.Wayland();
    if (!Ready() || !d || !d->Alive() || d->Stalled()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds, wrapping, as in every Wayland input event.
    auto time = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    zwlr_virtual_pointer_v1_motion(pointer_, time, wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    zwlr_virtual_pointer_v1_frame(pointer_);
    // Sent at once rather than before the next sleep: the nudge is two
    // motions, and each should reach the compositor as it is made.
    d->Flush();
}

void WaylandPointer::Answer(AwakeAnswer answer) {
    if (answered_) return;
    answered_ = true;
    // From the loop, never from inside a listener or Start: the owner may
    // destroy this object in response.
    posts_.Post([this, answer] {
        // A copy: the owner may destroy this object in its answer.
        auto onAnswer = onAnswer_;
        if (onAnswer) onAnswer(answer);
    });
}

}  // namespace kit::lnx
