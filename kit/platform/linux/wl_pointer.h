// Keep-awake on wlroots compositors: a virtual pointer
// (zwlr_virtual_pointer_manager_v1) whose motion the compositor counts as
// input, so its idle timer starts again.
//
// In a Wayland session the program's windows live on Xwayland, and XTest
// moves made there never reach the compositor. So the backend also speaks
// Wayland, but only for this: it connects to WAYLAND_DISPLAY, asks the
// registry for the manager, and creates one virtual pointer on the default
// seat. The connection is a LoopSource of the one loop; there is no thread.
//
// Nothing here ever waits on the compositor. The registry's globals and the
// answer to a sync request come from the loop; if the compositor does not
// answer within a few seconds, the pointer reports "no answer" and closes
// the connection. A ready pointer whose connection breaks is told to the
// owner through `onLost` (from the loop, once), saying whether the
// compositor hung up (it is gone, and Xwayland with it) or ended the
// connection with a protocol error (it lives on); from then on Nudge does
// nothing. A compositor that merely stops reading is waited for: nudges are
// skipped while what was sent before is still unread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "awake_rules.h"
#include "linux_platform.h"

struct wl_display;
struct wl_registry;
struct wl_callback;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace kit::lnx {

class WaylandPointer final : public LoopSource {
public:
    // How long the compositor has to list its globals.
    static constexpr uint64_t kAnswerTimeoutUs = 5'000'000;

    // `onAnswer` runs once from the loop with Accepted (a virtual pointer is
    // ready), Refused (no compositor, or none that offers the manager) or
    // NoAnswer. `onLost(hungUp)` runs at most once, later, if a ready
    // pointer's connection breaks.
    WaylandPointer(LinuxPlatform& platform, std::function<void(AwakeAnswer)> onAnswer,
                   std::function<void(bool hungUp)> onLost);
    ~WaylandPointer() override;
    WaylandPointer(const WaylandPointer&) = delete;
    WaylandPointer& operator=(const WaylandPointer&) = delete;

    // Connects and asks for the globals. The answer comes later, never
    // from within this call.
    void Start();
    bool Ready() const { return pointer_ != nullptr; }

    // One relative motion by (dx, dy) pixels, ended by a frame. Does nothing
    // unless Ready(), or while the compositor has not read what was sent
    // before (so a stalled compositor never makes the buffer grow).
    void Nudge(int dx, int dy);

    // --- LoopSource ---
    Wait Prepare() override;
    void Dispatch(short revents) override;

private:
    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version);
    static void OnGlobalRemove(void* data, wl_registry* registry, uint32_t name);
    static void OnSyncDone(void* data, wl_callback* callback, uint32_t serial);
    void Answer(AwakeAnswer answer);
    // `error`: the errno that broke the connection.
    void Broken(int error);
    void Close();

    LinuxPlatform& platform_;
    std::function<void(AwakeAnswer)> onAnswer_;
    std::function<void(bool)> onLost_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_callback* sync_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    uint32_t managerName_ = 0;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    std::optional<uint64_t> answerDeadlineUs_;
    bool answered_ = false;
    bool reading_ = false;    // between prepare_read and read/cancel
    bool stalled_ = false;    // the last flush could not write everything
    PostedCalls posts_{platform_};
};

}  // namespace kit::lnx
