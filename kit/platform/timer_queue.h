// Deadline bookkeeping shared by the backends that drive their own loop (the
// X11 backend on CLOCK_MONOTONIC, the fake one on its virtual clock). It owns
// no clock: callers pass the time in, which keeps it pure and testable.
//
// Semantics are those of a window timer: a timer elapses `interval` after it
// started and every `interval` after that; elapses missed while the loop was
// busy collapse into one, and the schedule continues from the last deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "platform.h"

namespace kit::platform {

class TimerQueue {
public:
    explicit TimerQueue(std::size_t capacity) : capacity_(capacity) {}

    // Returns 0 when `capacity` timers are already running.
    TimerId Start(uint64_t nowMs, uint32_t intervalMs, std::function<void()> onElapse);
    void Stop(TimerId id);

    std::optional<uint64_t> NextDeadline() const;
    // Calls every timer whose deadline is at or before `nowMs`, each once, in
    // deadline order. Callbacks may start and stop timers.
    void FireDue(uint64_t nowMs);

    std::size_t Count() const { return timers_.size(); }

private:
    struct Entry {
        uint32_t interval;
        uint64_t deadline;
        std::function<void()> onElapse;
    };
    std::size_t capacity_;
    TimerId nextId_ = 1;
    std::map<TimerId, Entry> timers_;
};

}  // namespace kit::platform
