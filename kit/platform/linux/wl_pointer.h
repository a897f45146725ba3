// Keep-awake on wlroots compositors: a virtual pointer
// (zwlr_virtual_pointer_manager_v1) whose motion the compositor counts as
// input, so its idle timer starts again.
//
// It speaks over the program's one Wayland connection (wl_display.h), which
// has already learnt whether the compositor offers the manager: a session
// without that connection, or a compositor without the manager, refuses.
// Otherwise one virtual pointer is made on the default seat, and a sync
// tells when the compositor has it. The answer comes from the loop, never
// from within Start.
//
// The connection's loss is the session's end, which the connection itself
// reports (LinuxPlatform::DisplayLost): from then on Nudge does nothing. A
// compositor that merely stops reading is waited for: nudges are skipped
// while what was sent before is still unread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "awake_rules.h"
#include "linux_platform.h"

struct wl_callback;
struct zwlr_virtual_pointer_v1;

namespace kit::lnx {

class WaylandPointer final {
public:
    // `onAnswer` runs once from the loop with Accepted (a virtual pointer is
    // ready), Refused (no compositor, or none that offers the manager) or
    // NoAnswer (the compositor did not answer the sync within
    // kAnswerTimeoutMs). `onLost(hungUp)` is never called: the pointer is
    // lost only with the connection, and that ends the session.
    static constexpr uint32_t kAnswerTimeoutMs = 5000;
    WaylandPointer(LinuxPlatform& platform, std::function<void(AwakeAnswer)> onAnswer,
                   std::function<void(bool hungUp)> onLost);
    ~WaylandPointer();
    WaylandPointer(const WaylandPointer&) = delete;
    WaylandPointer& operator=(const WaylandPointer&) = delete;

    void Start();
    bool Ready() const { return pointer_ != nullptr && ready_; }

    // One relative motion by (dx, dy) pixels, ended by a frame. Does nothing
    // unless Ready(), or while the compositor has not read what was sent
    // before (so a stalled compositor never makes the buffer grow).
    void Nudge(int dx, int dy);

private:
    static void OnSyncDone(void* data, wl_callback* callback, uint32_t serial);
    void Answer(AwakeAnswer answer);

    LinuxPlatform& platform_;
    std::function<void(AwakeAnswer)> onAnswer_;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    wl_callback* sync_ = nullptr;
    TimerId timeout_ = 0;
    bool ready_ = false;
    bool answered_ = false;
    PostedCalls posts_{platform_};
};

}  // namespace kit::lnx
