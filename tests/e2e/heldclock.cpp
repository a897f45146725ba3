// heldclock: a monotonic clock that a test can hold still, preloaded into the
// program (LD_PRELOAD) by end-to-end tests that need its splash on screen.
//
// The splash hides itself 1.5 s after its timer starts. On a loaded machine
// the program may take that long to map the window at all, and a test that
// looks at the splash would race the timer. With HELDCLOCK_FILE naming a file
// that exists, CLOCK_MONOTONIC stands still from the program's first reading;
// once the test removes the file the clock runs on from where it stood, so
// the splash hides exactly 1.5 s after the release. Nothing else changes: the
// program's loop sleeps as usual and re-reads the clock when it wakes.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

using ClockGetTime = int (*)(clockid_t, timespec*);

int64_t heldSince = -1;   // real ns when the hold began, -1 when running
int64_t heldInAll = 0;    // ns spent held before

int64_t Ns(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
    static auto real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    int result = real(id, ts);
    if (result != 0 || id != CLOCK_MONOTONIC) return result;

    static const char* file = std::getenv("HELDCLOCK_FILE");
    bool held = file && access(file, F_OK) == 0;
    int64_t now = Ns(*ts);
    if (held && heldSince < 0) heldSince = now;
    if (!held && heldSince >= 0) {
        heldInAll += now - heldSince;
        heldSince = -1;
    }
    int64_t shown = (heldSince >= 0 ? heldSince : now) - heldInAll;
    ts->tv_sec = static_cast<time_t>(shown / 1000000000);
    ts->tv_nsec = static_cast<long>(shown % 1000000000);
    return 0;
}
