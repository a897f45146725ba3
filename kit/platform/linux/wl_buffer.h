// Shared-memory pictures for Wayland windows: a pair of wl_shm buffers
// (XRGB8888) of one size, painted in turn. The compositor reads a buffer
// until it releases it; a buffer it still holds is never painted over, so a
// window paints into the other one, or, when both are held, waits for a
// release (WlBuffers::Free says which is free).
//
// The memory is an anonymous file (memfd) shared with the compositor. A size
// the system cannot give (a compositor's absurd configure) fails with one
// line on stderr, and the window shows nothing rather than end the program.
#pragma once

#include <cstdint>
#include <functional>

#include "kit/platform/platform.h"

struct wl_shm;
struct wl_shm_pool;
struct wl_buffer;

namespace kit::lnx {

class WlBuffers {
public:
    // `released` runs (from the loop's dispatch) when the compositor gives
    // a buffer back, so that a paint that waited can run.
    WlBuffers(wl_shm* shm, const char* program, std::function<void()> released);
    ~WlBuffers();
    WlBuffers(const WlBuffers&) = delete;
    WlBuffers& operator=(const WlBuffers&) = delete;

    struct Buffer {
        wl_buffer* buffer = nullptr;
        void* pixels = nullptr;
        int stride = 0;
        bool busy = false;   // attached and not yet released
    };
    // A buffer of `size` pixels that the compositor does not hold, made (or
    // remade, at a new size) on demand; nullptr when both are held or the
    // memory cannot be had.
    Buffer* Free(platform::Size size);

private:
    bool Make(platform::Size size);
    void Drop();
    static void OnRelease(void* data, wl_buffer* buffer);

    wl_shm* shm_;
    const char* program_;
    std::function<void()> released_;
    platform::Size size_;
    Buffer buffers_[2];
    wl_shm_pool* pool_ = nullptr;
    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
    bool failed_ = false;   // this size could not be had: said once
};

}  // namespace kit::lnx
