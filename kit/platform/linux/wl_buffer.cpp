// Shared-memory pictures (see wl_buffer.h).
#include "wl_buffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kit::lnx {

WlBuffers::WlBuffers(wl_shm* shm, const char* program, std::function<void()> released)
    : shm_(shm), program_(program), released_(std::move(released)) {}

WlBuffers::~WlBuffers() { Drop(); }

void WlBuffers::Drop() {
    // A buffer the compositor still holds may be destroyed: it keeps its
    // copy of the memory until it lets go.
    for (Buffer& b : buffers_) {
        if (b.buffer) wl_buffer_destroy(b.buffer);
        b = {};
    }
    if (pool_) wl_shm_pool_destroy(pool_);
    pool_ = nullptr;
    if (memory_) munmap(memory_, bytes_);
    memory_ = nullptr;
    bytes_ = 0;
    size_ = {};
}

WlBuffers::Buffer* WlBuffers::Free(platform::Size size) {
    if (size.width <= 0 || size.height <= 0 || !shm_) return nullptr;
    if (!(size == size_)) {
        Drop();
        if (!Make(size)) return nullptr;
    }
    for (Buffer& b : buffers_)
        if (b.buffer && !b.busy) return &b;
    return nullptr;
}

bool WlBuffers::Make(platform::Size size) {
    int stride = size.width * 4;
    std::size_t one = static_cast<std::size_t>(stride) * static_cast<std::size_t>(size.height);
    std::size_t total = one * 2;
    // wl_shm speaks of pool sizes and offsets as 32-bit integers.
    bool fits = size.width <= (INT32_MAX / 4) && total / 2 == one && total <= static_cast<std::size_t>(INT32_MAX);
    // The file's name is what the system shows for it (/proc/PID/maps): a
    // neutral one, as the backend's other files have; the program's own
    // name is the identity's, not the backend's to write in.
    int fd = fits ? memfd_create("window", MFD_CLOEXEC) : -1;
    int error = fits ? errno : EFBIG;
    void* memory = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(total)) == 0)
        memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        if (fd >= 0) error = errno;
        if (fd >= 0) close(fd);
        if (!failed_)
            std::fprintf(stderr, "%s: no memory for a window of %d x %d pixels (%s); it is not drawn\n", program_,
                         size.width, size.height, std::strerror(error));
        failed_ = true;
        return false;
    }
    failed_ = false;
    // The pool lives as long as its buffers: a compositor that refuses one
    // names the pool in its protocol error, which libwayland can then tell.
    pool_ = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(total));
    close(fd);
    static const wl_buffer_listener listener = {&WlBuffers::OnRelease};
    for (int i = 0; i < 2; ++i) {
        Buffer& b = buffers_[i];
        b.buffer = wl_shm_pool_create_buffer(pool_, static_cast<int32_t>(one) * i, size.width, size.height, stride,
                                             WL_SHM_FORMAT_XRGB8888);
        b.pixels = static_cast<unsigned char*>(memory) + one * static_cast<std::size_t>(i);
        b.stride = stride;
        wl_buffer_add_listener(b.buffer, &listener, this);
    }
    memory_ = memory;
    bytes_ = total;
    size_ = size;
    return true;
}

void WlBuffers::OnRelease(void* data, wl_buffer* buffer) {
    auto* self = static_cast<WlBuffers*>(data);
    for (Buffer& b : self->buffers_)
        if (b.buffer == buffer) b.busy = false;
    if (self->released_) self->released_();
}

}  // namespace kit::lnx
